#pragma once
// The probe's commands over the user policy file.

#include <string>
#include <vector>

namespace probe {

// policy show: the user policy file as the app reads it, written in the app's layout.
// policy add-folder PATH | add-site TEXT | disable ID | enable ID | remove ID: one edit, saved
// as the app saves it (edit lock, validation by `kestrove rules validate`).
int policy(const std::vector<std::string>& args);

}  // namespace probe

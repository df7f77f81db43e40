#pragma once
// The probe's commands over the timeline and the text table.

#include <string>
#include <vector>

namespace probe {

// strings --markdown: the review document of the app's texts on standard output.
int strings(const std::vector<std::string>& args);
// timeline FILE: the number of rows of a saved `dashboard --json` output and the identity of
// the newest row, or why the file is not a timeline.
int timeline(const std::vector<std::string>& args);

}  // namespace probe

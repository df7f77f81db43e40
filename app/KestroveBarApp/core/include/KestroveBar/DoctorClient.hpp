#pragma once
// The health report for the store: `doctor --json` run and parsed.

#include <string>
#include <tl/expected.hpp>

#include "KestroveBar/Seams.hpp"
#include "KestroveProtocol/DoctorReport.hpp"

namespace KestroveBar::DoctorClient {

// The report, or the person's sentence: the run error's text, or the parse error's (empty
// output: turn protection on first; anything else: not available yet). The exit status is
// not read.
tl::expected<KestroveProtocol::DoctorReport, std::string> run(const CliRunner& runner);

}  // namespace KestroveBar::DoctorClient

// The pieces of "-check" that the driver adds to the report: where its lines
// go, its settings from the command line and the name a file is shown by.
#pragma once

#include <string>
#include <string_view>

#include "driver/driver_state.h"
#include "textmachine/check_report.h"

namespace tidy {

// The findings on standard output, gathered into writes of about 64 KiB
// (one a finding would cost more than the reading); the summary of a file,
// after its last findings, as a message line on standard error.
class CheckOutput final : public CheckSink {
 public:
  explicit CheckOutput(DriverState& run) : run_(run) {}
  void Finding(std::string_view line) override;
  void Summary(std::string_view line) override;
  // Writes what is gathered; a failure ends the file with 15.
  void Flush();

 private:
  DriverState& run_;
  std::string pending_;
};

CheckSettings CheckSettingsOf(const FilterSettings& settings);

// A file's name in the report: as typed; standard input, where a shell
// started the program, as grep names it, "(standard input)".
std::string CheckedName(std::string_view name);

// Reads the open input to its end in chunks of the copy's size, handing each
// stretch to the report. A read failure ends the file with 4.
void CheckChunks(DriverState& run, CheckReport& report);

}  // namespace tidy

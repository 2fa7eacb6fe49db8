// Sanitizer reports of the processes a test starts. In a sanitizer build every
// test program carries the collector: its children (test games, the sandbox
// programs, helper processes) inherit options that write their reports into a
// folder of this test process, and after each test a report found there fails
// that test. A fault in a child is never lost in the child's standard error.
#ifndef VELK_PLATFORM_SANITIZER_REPORTS_SANITIZER_REPORT_COLLECTOR_H_
#define VELK_PLATFORM_SANITIZER_REPORTS_SANITIZER_REPORT_COLLECTOR_H_

#include <string>
#include <vector>

namespace velk::platform {

// The folder the children's reports go to; empty outside a sanitizer build.
const std::string& ChildSanitizerReportDir();

// The reports children wrote since the last call, each the whole text of one
// report file; the files are removed. The collector calls it after every
// test; a test that starts a faulty child on purpose takes them itself.
std::vector<std::string> TakeChildSanitizerReports();

}  // namespace velk::platform

#endif  // VELK_PLATFORM_SANITIZER_REPORTS_SANITIZER_REPORT_COLLECTOR_H_

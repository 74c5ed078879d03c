#include "ReportError.h"

// Until the analytics client exists, reports end at the reported-failure
// set.
void SendErrorReportEvent(const ErrorReport& /*report*/) {}

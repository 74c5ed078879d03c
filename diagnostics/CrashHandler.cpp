/*
 * Installs a fatal-fault handler and a terminate handler that, when the process dies, compose a
 * plain-text report into the static g_report buffer and write it to the pending path captured at
 * installation. InstallCrashHandlers fills g_state under g_install_lock before it registers either
 * handler, so the compose functions read only fixed buffers. ReportWriter appends text, hex and
 * decimal numbers into a caller's buffer and quietly drops what does not fit. The g_report_written
 * flag lets only the first handler that fires write a report. RemoveCrashHandlers gives both hooks
 * back, and it also runs during static destruction.
 */
#include "CrashHandler.h"

#include "platform/StackTrace.h"
#include "platform/SystemInfo.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <mutex>

namespace crash {

namespace {

// Text into a fixed buffer without allocating: usable inside a signal
// handler. Text beyond the capacity is cut.
class ReportWriter {
 public:
  // Writing the terminator at once makes an empty report a valid string; with capacity 0 nothing
  // is touched and Remaining() stays 0, so every later write is dropped.
  ReportWriter(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {
    if (capacity_ > 0) buffer_[0] = '\0';
  }

  ReportWriter& Text(const char* text) {
    for (; text != nullptr && *text != '\0'; ++text) Char(*text);
    return *this;
  }

  ReportWriter& Char(char c) {
    // One slot is always kept for the terminating zero: with capacity 8 at most 7 characters are
    // stored, and later characters are dropped.
    if (Remaining() == 0) return *this;
    buffer_[length_++] = c;
    buffer_[length_] = '\0';
    return *this;
  }

  // value in hexadecimal, padded with zeros to min_digits.
  ReportWriter& Hex(std::uint64_t value, int min_digits, bool upper_case) {
    // Digits come out lowest nibble first and are emitted backwards; e.g. 0x2A with min_digits 4
    // fills reversed as "A2", pads it to "A200" and writes "002A". The do-while makes zero print
    // as "0", and padding stops at 16, the most digits a 64-bit value has.
    const char* digits = upper_case ? "0123456789ABCDEF" : "0123456789abcdef";
    char reversed[16];
    int count = 0;
    do {
      reversed[count++] = digits[value & 0xF];
      value >>= 4;
    } while (value != 0);
    while (count < min_digits && count < 16) reversed[count++] = '0';
    while (count > 0) Char(reversed[--count]);
    return *this;
  }

  ReportWriter& Decimal(std::int64_t value) {
    // Negating in unsigned arithmetic gives the magnitude even for INT64_MIN, whose positive value
    // does not fit in int64_t; 20 digits hold the largest uint64_t.
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    if (value < 0) Char('-');
    char reversed[20];
    int count = 0;
    do {
      reversed[count++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    while (count > 0) Char(reversed[--count]);
    return *this;
  }

  ReportWriter& Pointer(const void* address) {
    // Pads to two digits per pointer byte, so on a 64-bit build every address prints as 0x and 16
    // upper-case digits.
    return Text("0x").Hex(reinterpret_cast<std::uintptr_t>(address), 2 * sizeof(void*), true);
  }

  std::size_t Remaining() const { return capacity_ == 0 ? 0 : capacity_ - 1 - length_; }
  std::size_t Length() const { return length_; }

 private:
  char* buffer_;
  std::size_t capacity_;
  std::size_t length_ = 0;
};

// Filled once at installation, read by the crash path.
struct CrashState {
  char pending_path[kPathCapacity] = {};
  char exec_path[kPathCapacity] = {};
  std::uint32_t load_address_low = 0;
  std::size_t module_size = 0;
};

CrashState g_state;
// Owning copy for InstalledPendingPath; the crash path reads only g_state.pending_path.
std::string g_pending_path;
std::atomic<bool> g_installed{false};
// Set by whichever handler writes first: the abort that ends a termination
// must not replace the termination report.
std::atomic<bool> g_report_written{false};
// Static, so composing a report needs no allocation; only the handler that wins g_report_written
// fills it.
char g_report[kReportCapacity];
std::terminate_handler g_previous_terminate = nullptr;
std::mutex g_install_lock;

// A frame line is started only while more than this many characters remain, leaving room for
// roughly one more line.
constexpr std::size_t kFrameLineReserve = 80;

// The caller made sure that text fits, terminating zero included.
template <std::size_t capacity>
void CopyWhole(char (&out)[capacity], const std::string& text) {
  // Copies at most capacity - 1 characters, so an overlong text would be cut instead of
  // overflowing.
  const std::size_t length = text.copy(out, capacity - 1);
  out[length] = '\0';
}

void CopyCut(char* out, std::size_t capacity, const std::string& text) {
  // Requires capacity > 0; e.g. capacity 512 and a 600-character path keeps the first 511
  // characters.
  std::size_t length = text.size() < capacity ? text.size() : capacity - 1;
  text.copy(out, length);
  out[length] = '\0';
}

// Returns the part after the last slash or backslash: "C:\\src\\a.cpp" gives "a.cpp", and a path
// ending in a separator gives "".
const char* BaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

void WriteFrameLine(ReportWriter& report, void* address) {
  platform::FaultSymbol symbol;
  report.Text("  ");
  // An address that cannot be resolved prints as "  0x...". A resolved one prints as "  name
  // (file:line) [0x...]", with the file part only when the symbol has a file.
  if (!platform::LookUpFaultSymbol(address, symbol)) {
    report.Pointer(address).Char('\n');
    return;
  }
  report.Text(symbol.name);
  if (symbol.file[0] != '\0') {
    report.Text(" (").Text(BaseName(symbol.file)).Char(':').Decimal(symbol.line).Char(')');
  }
  report.Text(" [").Pointer(address).Text("]\n");
}

void WriteReport(std::size_t length) {
  // An empty pending path means nothing was installed; the report is composed but not written.
  if (g_state.pending_path[0] != '\0') platform::WriteReportFile(g_state.pending_path, g_report, length);
}

void OnFatalFault(const platform::FatalFault& fault) {
  // exchange returns the old value, so only the first of several handlers, concurrent or nested,
  // goes on.
  if (g_report_written.exchange(true)) return;
  WriteReport(ComposeExceptionReport(g_report, sizeof(g_report), fault));
}

const char* MessageOfExceptionInFlight(std::exception_ptr in_flight) {
  // current_exception is empty when terminate is called with no exception in flight.
  if (!in_flight) return "std::terminate called";
  try {
    // Rethrowing is the only way to reach what() of the stored exception; anything not derived
    // from std::exception gets a fixed text.
    std::rethrow_exception(in_flight);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "Unknown exception";
  }
}

[[noreturn]] void OnTerminate() {
  if (!g_report_written.exchange(true)) {
    const char* message = MessageOfExceptionInFlight(std::current_exception());
    WriteReport(ComposeTerminationReport(g_report, sizeof(g_report), message));
  }
  std::abort();
}

// Signal handlers and the terminate handler must not outlive the code they
// point into.
struct RemoveAtUnload {
  // Runs as a static destructor when the module is unloaded, while its handler code is still
  // mapped.
  ~RemoveAtUnload() { RemoveCrashHandlers(); }
} g_remove_at_unload;

}  // namespace

std::size_t ComposeExceptionReport(char* buffer, std::size_t capacity, const platform::FatalFault& fault) {
  ReportWriter report(buffer, capacity);
  report.Text("SIGNAL: EXCEPTION\n");
  report.Text("CODE: 0x").Hex(fault.code, 8, true).Char('\n');
  report.Text("TIME: ").Decimal(platform::FaultTimeSeconds()).Char('\n');
  report.Text("LOAD_ADDR: 0x").Hex(g_state.load_address_low, 1, false).Char('\n');
  report.Text("MODULE_SIZE: 0x").Hex(g_state.module_size, 1, false).Char('\n');
  report.Text("EXEC_PATH: ").Text(g_state.exec_path).Char('\n');
  report.Text("STACKTRACE:\n");
  report.Text("  Exception at: ").Pointer(fault.address).Char('\n');
  void* frames[kMaxFrames];
  std::size_t count = platform::CaptureReturnAddresses(frames, kMaxFrames);
  // Stops at the captured count or once 80 or fewer characters remain.
  for (std::size_t i = 0; i < count && report.Remaining() > kFrameLineReserve; ++i) {
    WriteFrameLine(report, frames[i]);
  }
  return report.Length();
}

// Unlike the exception report, it has no MODULE_SIZE and no stack trace. A message with line feeds
// reads back only up to its first line feed, since ParseCrashReport skips the lines after it.
std::size_t ComposeTerminationReport(char* buffer, std::size_t capacity, const char* message) {
  ReportWriter report(buffer, capacity);
  report.Text("SIGNAL: TERMINATE\n");
  report.Text("TIME: ").Decimal(platform::FaultTimeSeconds()).Char('\n');
  report.Text("LOAD_ADDR: 0x").Hex(g_state.load_address_low, 1, false).Char('\n');
  report.Text("EXEC_PATH: ").Text(g_state.exec_path).Char('\n');
  report.Text("MESSAGE: ").Text(message).Char('\n');
  return report.Length();
}

Installation InstallCrashHandlers(const std::string& pending_path) {
  std::lock_guard<std::mutex> lock(g_install_lock);
  // Checked before the length, so a second call with any path returns kept_first.
  if (g_installed.load()) return Installation::kept_first;
  // At most kPathCapacity - 1 (511) characters fit with the terminator.
  if (pending_path.size() >= sizeof(g_state.pending_path)) return Installation::path_too_long;
  g_pending_path = pending_path;
  CopyWhole(g_state.pending_path, pending_path);
  CopyCut(g_state.exec_path, sizeof(g_state.exec_path), platform::ExecutablePath());
  // The module that holds OnTerminate is the one holding this code.
  platform::ModuleSpan module = platform::ModuleContaining(reinterpret_cast<const void*>(&OnTerminate));
  g_state.load_address_low = static_cast<std::uint32_t>(module.base & 0xFFFFFFFFu);
  g_state.module_size = module.size;
  // Done before the fault handler is registered, so symbol set-up is finished before any fault can
  // reach WriteFrameLine.
  platform::PrepareFaultSymbols();
  // Cleared so that an installation after RemoveCrashHandlers can write a report again.
  g_report_written.store(false);
  platform::InstallFatalFaultHandler(OnFatalFault);
  g_previous_terminate = std::set_terminate(OnTerminate);
  // Set last, once both handlers and g_state are in place.
  g_installed.store(true);
  return Installation::installed;
}

bool CrashHandlersInstalled() { return g_installed.load(); }

std::string InstalledPendingPath() {
  std::lock_guard<std::mutex> lock(g_install_lock);
  return g_installed.load() ? g_pending_path : std::string();
}

void RemoveCrashHandlers() {
  std::lock_guard<std::mutex> lock(g_install_lock);
  if (!g_installed.load()) return;
  platform::RemoveFatalFaultHandler();
  // Our handler is swapped back only if it is still the current one; a handler set later by other
  // code stays.
  if (std::get_terminate() == OnTerminate) std::set_terminate(g_previous_terminate);
  g_installed.store(false);
}

}  // namespace crash

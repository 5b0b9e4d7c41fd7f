// Which program listens on a TCP port: the listener's process id from the
// TCP table with owners (GetExtendedTcpTable), its name from a snapshot of
// the processes.
#include <cstdint>
#include <vector>

#include "platform/win32/win32_api.h"
#include <iphlpapi.h>
#include <tlhelp32.h>

#include "platform/win32/win32_platform.h"

namespace tarn {
namespace {

// A snapshot handle closed when it goes.
class Snapshot {
 public:
  Snapshot() : handle_(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)) {}
  ~Snapshot() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// The id of the process listening on the port; 0 when none is listed.
Status listening_process(int port, DWORD* process_id) {
  ULONG size = 0;
  std::vector<unsigned char> buffer;
  DWORD result = ERROR_INSUFFICIENT_BUFFER;
  for (int attempt = 0; attempt < 3 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    buffer.resize(size > 0 ? size : 1);
    result = ::GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET,
                                   TCP_TABLE_OWNER_PID_LISTENER, 0);
  }
  if (result != NO_ERROR) {
    return Status::io_error(win32_call_failed("GetExtendedTcpTable", result));
  }
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = table->table[i];
    if (::ntohs(static_cast<u_short>(row.dwLocalPort & 0xffff)) == port) {
      *process_id = row.dwOwningPid;
      return Status::ok();
    }
  }
  return Status::not_found("no listening socket found on the port");
}

}  // namespace

Status Win32Platform::port_holder(int port, PortHolder* holder) {
  DWORD process_id = 0;
  const Status listed = listening_process(port, &process_id);
  if (!listed.is_ok()) return listed;
  const Snapshot snapshot;
  if (snapshot.get() == INVALID_HANDLE_VALUE) {
    return Status::io_error(win32_call_failed("CreateToolhelp32Snapshot", ::GetLastError()));
  }
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32First(snapshot.get(), &entry); more;
       more = ::Process32Next(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == process_id) {
      holder->process_id = process_id;
      holder->program = entry.szExeFile;
      return Status::ok();
    }
  }
  return Status::not_found("the listening process has ended");
}

}  // namespace tarn

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/win32/win32_api.h"
#include <iphlpapi.h>
#include <ws2tcpip.h>
#include "platform/win32/win32_platform.h"

namespace tarn {
namespace {

// One use of Windows Sockets 2.2: started when made, cleaned up when it goes.
class WinsockSession {
 public:
  WinsockSession() {
    WSADATA data;
    started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~WinsockSession() {
    if (started_) ::WSACleanup();
  }
  WinsockSession(const WinsockSession&) = delete;
  WinsockSession& operator=(const WinsockSession&) = delete;

  bool started() const { return started_; }

 private:
  bool started_ = false;
};

// A socket closed when it goes, before the session that made it possible.
class Socket {
 public:
  explicit Socket(SOCKET handle) : handle_(handle) {}
  ~Socket() {
    if (handle_ != INVALID_SOCKET) ::closesocket(handle_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  SOCKET get() const { return handle_; }

 private:
  SOCKET handle_;
};

sockaddr_in ipv4_target(const std::string& address, int port) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = ::htons(static_cast<u_short>(port & 0xffff));
  // A text that is not a dotted IPv4 address gives INADDR_NONE, to which no
  // connection succeeds.
  target.sin_addr.s_addr = ::inet_addr(address.c_str());
  return target;
}

}  // namespace

bool Win32Platform::probe_tcp(const std::string& address, int port) {
  WinsockSession session;
  if (!session.started()) return false;

  const sockaddr_in target = ipv4_target(address, port);
  const Socket socket(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (socket.get() == INVALID_SOCKET) return false;
  // Blocking, with the system's own connection time-out.
  return ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
}

Status Win32Platform::ipv4_addresses(std::vector<std::string>* addresses) {
  addresses->clear();
  constexpr ULONG kFlags =
      GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  // The list's size is known only after a first call; it may grow in between.
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    result = ::GetAdaptersAddresses(AF_INET, kFlags, nullptr,
                                    reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (result == ERROR_NO_DATA) return Status::ok();
  if (result != ERROR_SUCCESS) {
    return Status::io_error(win32_call_failed("GetAdaptersAddresses", result));
  }
  for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter;
       adapter = adapter->Next) {
    if (adapter->OperStatus != IfOperStatusUp) continue;
    for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
      const sockaddr* address = unicast->Address.lpSockaddr;
      if (!address || address->sa_family != AF_INET) continue;
      const std::string text =
          ::inet_ntoa(reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
      if (std::find(addresses->begin(), addresses->end(), text) == addresses->end()) {
        addresses->push_back(text);
      }
    }
  }
  return Status::ok();
}

ListenBlock Win32Platform::try_listen(const std::string& address, int port) {
  WinsockSession session;
  if (!session.started()) return ListenBlock::kOther;
  const sockaddr_in target = ipv4_target(address, port);
  const Socket socket(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (socket.get() == INVALID_SOCKET) return ListenBlock::kOther;
  // No SO_REUSEADDR: on Windows it lets a second socket bind a port that is
  // in use, which is exactly what this call must see.
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 ||
      ::listen(socket.get(), 1) != 0) {
    switch (::WSAGetLastError()) {
      case WSAEADDRINUSE: return ListenBlock::kPortInUse;
      case WSAEADDRNOTAVAIL: return ListenBlock::kAddressNotLocal;
      case WSAEACCES: return ListenBlock::kNotPermitted;
      default: return ListenBlock::kOther;
    }
  }
  return ListenBlock::kNone;
}

std::string Win32Platform::host_name() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  if (!::GetComputerNameA(name, &size)) return std::string();
  return std::string(name, size);
}

}  // namespace tarn

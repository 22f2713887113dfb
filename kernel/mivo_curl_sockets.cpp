#include "kernel/mivo_curl_sockets.h"

#include <sys/socket.h>

namespace MIVO {
namespace {

curl_socket_t OpenCloseOnExec(void*, curlsocktype,
                              struct curl_sockaddr* address) {
  return socket(address->family, address->socktype | SOCK_CLOEXEC,
                address->protocol);
}

}  // namespace

void UseCloseOnExecSockets(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &OpenCloseOnExec);
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, static_cast<void*>(nullptr));
}

}  // namespace MIVO

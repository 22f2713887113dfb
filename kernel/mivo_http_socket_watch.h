// One socket of the HTTP engine's libcurl multi handle, watched in the socket
// table of "hc" through a socket event (kernel/mivo_socket_event.h).
//
// libcurl says what it wants for the socket (reading, writing or both); the
// watch keeps the table registration in step and hands every readiness
// report to the engine as CURL_CSELECT_* flags. Writing stays wanted while
// libcurl wants it, so uploads are driven on every pass of the thread.
//
// Used on "hc" only.
#ifndef MIVO_KERNEL_MIVO_HTTP_SOCKET_WATCH_H_
#define MIVO_KERNEL_MIVO_HTTP_SOCKET_WATCH_H_

#include <curl/curl.h>

#include "kernel/mivo_socket_event.h"
#include "xplatform/common/mivofevent.h"

namespace MIVO {
namespace CONNECTION {

class HttpImpl;

class HttpSocketWatch : public CMivoSocketEventSink {
 public:
  HttpSocketWatch(HttpImpl* engine, mivofe_table* table, int socket);
  // Drops the socket's registration.
  ~HttpSocketWatch() override;

  HttpSocketWatch(const HttpSocketWatch&) = delete;
  HttpSocketWatch& operator=(const HttpSocketWatch&) = delete;

  // `easy`: the transfer libcurl named with the socket. `what`:
  // CURL_POLL_IN, CURL_POLL_OUT or CURL_POLL_INOUT. False when the table
  // refused the registration.
  bool Want(CURL* easy, int what);

  int socket() const { return socket_; }

  // CMivoSocketEventSink.
  void OnSocketRead(int socket) override;
  void OnSocketWrite(int socket) override;
  void OnSocketError(int socket, int events) override;

 private:
  HttpImpl* const engine_;  // not owned
  const int socket_;
  CURL* easy_ = nullptr;
  int wanted_ = 0;  // MIVOFE_READ / MIVOFE_WRITE bits registered
  CMivoSocketEvent event_;
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MIVO_HTTP_SOCKET_WATCH_H_

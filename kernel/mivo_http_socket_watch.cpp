#include "kernel/mivo_http_socket_watch.h"

#include "kernel/mivo_http_impl.h"

namespace MIVO {
namespace CONNECTION {

namespace {

int TableBits(int what) {
  switch (what) {
    case CURL_POLL_IN:
      return MIVOFE_READ;
    case CURL_POLL_OUT:
      return MIVOFE_WRITE;
    default:
      return MIVOFE_READ | MIVOFE_WRITE;
  }
}

}  // namespace

HttpSocketWatch::HttpSocketWatch(HttpImpl* engine, mivofe_table* table,
                                 int socket)
    : engine_(engine), socket_(socket), event_(table) {
  event_.SetSink(this);
}

HttpSocketWatch::~HttpSocketWatch() {
  event_.SetSink(nullptr);
  event_.SetSocket(socket_);
  event_.Unselect();
}

bool HttpSocketWatch::Want(CURL* easy, int what) {
  easy_ = easy;
  const int bits = TableBits(what);
  // The table lost the registration when the socket failed.
  if (!mivofe_isset(event_.table(), socket_)) wanted_ = 0;
  if (bits == wanted_) return true;
  // A registration is made anew rather than changed: the table keeps the
  // persistence of its first interest, and reading must stay persistent
  // even when the socket was first registered for writing (a connect).
  event_.SetSocket(socket_);
  event_.Unselect();
  event_.SetSocket(socket_);
  wanted_ = event_.SelectEvent(bits, false) ? bits : 0;
  return wanted_ != 0;
}

void HttpSocketWatch::OnSocketRead(int socket) {
  engine_->OnSocketEvent(easy_, socket, CURL_CSELECT_IN);
}

void HttpSocketWatch::OnSocketWrite(int socket) {
  engine_->OnSocketEvent(easy_, socket, CURL_CSELECT_OUT);
}

void HttpSocketWatch::OnSocketError(int socket, int events) {
  int flags = CURL_CSELECT_ERR;
  if (events & MIVOFE_READ) flags |= CURL_CSELECT_IN;
  if (events & MIVOFE_WRITE) flags |= CURL_CSELECT_OUT;
  engine_->OnSocketEvent(easy_, socket, flags);
}

}  // namespace CONNECTION
}  // namespace MIVO

/*
 * Creates the concrete socket objects behind their interfaces and keeps the one set of proxy
 * settings for the process. The proxy-aware factories first read the stored type and give null
 * when it is not 0; otherwise they hand over to their direct form. The settings sit behind a mutex
 * that is taken for each access, and the stored texts are heap copies owned here.
 */
#include "xplatform/common/mivosocketfactory.h"

#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "xplatform/common/mivotcpcnn.h"
#include "xplatform/common/mivotcplisten.h"
#include "xplatform/common/mivotcpstream.h"

namespace {

// Proxy settings; written rarely, read by every proxy-aware factory.
struct ProxySettings {
  std::mutex mutex;
  int type = 0;
  int port = 0;
  char* host = nullptr;
  char* user = nullptr;
  char* password = nullptr;
};

ProxySettings& Proxy() {
  // The object is left allocated on purpose: the exit handler still locks its mutex and frees its
  // texts, and a destroyed static would break that.
  static ProxySettings* settings = new ProxySettings();  // never destroyed
  return *settings;
}

// Replaces `*slot` with a copy of `text` when it is non-null and non-empty.
void ReplaceText(char** slot, const char* text) {
  if (!text || !*text) return;
  // The copy is made before the old text is freed, so a failed allocation keeps the old value.
  // Setting only a new host likewise leaves the stored user and password in place.
  char* copy = strdup(text);
  if (!copy) return;
  free(*slot);
  *slot = copy;
}

// The caller holds the mutex. Clearing the pointers makes a second call harmless, for example a
// clear followed by the exit handler.
void FreeTexts(ProxySettings& settings) {
  free(settings.host);
  free(settings.user);
  free(settings.password);
  settings.host = settings.user = settings.password = nullptr;
}

// The lock is released before the caller creates anything, so the answer is a snapshot: a proxy
// set a moment later does not affect that object.
bool ProxyConfigured() { return mivosocket_get_proxy_type(nullptr) != 0; }

}  // namespace

CMIVOITCPCnnSocket* mivosocket_create_tcpcnn(void) {
  return ProxyConfigured() ? nullptr : mivosocket_create_tcpcnn_direct();
}

CMIVOITCPCnnSocket* mivosocket_create_tcpcnn_direct(void) {
  return new CMIVOTCPCnnSocket();
}

CMIVOITCPCnnSocket* mivosocket_create_tcpcnn_direct2(void) {
  return new CMIVOTCPCnnSocket();
}

CMIVOITCPSocket* mivosocket_create_tcp(void) { return new CMIVOTCPSocket(); }

CMIVOITCPSocket* mivosocket_take_connected(CMIVOITCPCnnSocket* connector,
                                           CMIVOITCPSocketSink* sink) {
  CMIVOITCPSocket* stream = mivosocket_create_tcp();
  stream->SetSink(sink);
  // The sink is set before the connection is attached, so the stream has its receiver before
  // events are selected. Detach must come before the connector is deleted, because the connection
  // lives on in the stream.
  stream->Attach(connector->Detach());
  stream->SelectEvent(MIVOFE_READ | MIVOFE_WRITE, false);
  // The old sink is unhooked first, so deleting the connector cannot report to it.
  connector->SetSink(nullptr);
  delete connector;
  return stream;
}

CMIVOITCPListenSocket* mivosocket_create_listen(void) {
  return ProxyConfigured() ? nullptr : mivosocket_create_listen_direct();
}

CMIVOITCPListenSocket* mivosocket_create_listen_direct(void) {
  return new CMIVOTCPListenSocket();
}

CMIVOITCPListenSocket* mivosocket_create_listen_direct2(void) {
  return new CMIVOTCPListenSocket();
}

CMIVOIUDPSocket* mivosocket_create_udp(void) {
  return ProxyConfigured() ? nullptr : mivosocket_create_udp_direct();
}

CMIVOIUDPSocket* mivosocket_create_udp_direct(void) {
  return new CMIVOUDPSocket();
}

CMIVOIUDPSocketICMP* mivosocket_create_icmp(void) {
  return new CMIVOUDPSocketICMP();
}

CMIVOICombineTCPSocket* mivosocket_create_combine(void) {
  return new CMIVOCombineTCPSocket(true);
}

CMIVOICombineTCPSocket* mivosocket_create_combine_nolock(void) {
  return new CMIVOCombineTCPSocket(false);
}

void mivosocket_set_proxy(int type, const char* host, int port,
                          const char* user, const char* password) {
  static std::once_flag registered;
  // The exit handler is registered once, on the first call, however often the settings change.
  std::call_once(registered, [] { atexit(&mivosocket_free_proxy); });
  ProxySettings& settings = Proxy();
  std::lock_guard<std::mutex> hold(settings.mutex);
  settings.type = type;
  settings.port = port;
  ReplaceText(&settings.host, host);
  ReplaceText(&settings.user, user);
  ReplaceText(&settings.password, password);
}

int mivosocket_get_proxy_type(int* out) {
  ProxySettings& settings = Proxy();
  std::lock_guard<std::mutex> hold(settings.mutex);
  if (out) *out = settings.type;
  return settings.type;
}

void mivosocket_clear_proxy(void) {
  ProxySettings& settings = Proxy();
  std::lock_guard<std::mutex> hold(settings.mutex);
  settings.type = 0;
  settings.port = 0;
  FreeTexts(settings);
}

// Type and port stay as they are, unlike in mivosocket_clear_proxy, so the proxy-aware factories
// still return null if a type was set.
void mivosocket_free_proxy(void) {
  ProxySettings& settings = Proxy();
  std::lock_guard<std::mutex> hold(settings.mutex);
  FreeTexts(settings);
}

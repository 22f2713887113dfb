// Factories of the socket objects and the process-wide proxy settings.
//
// Each factory returns a new object through its interface; the caller
// destroys it through the interface's virtual destructor, on the CMIVOTaskIO
// thread that created it. No connection ever goes through a proxy: a
// configured proxy type only makes the proxy-aware factories (tcpcnn,
// listen, udp) return null, while the _direct forms always create.
#ifndef MIVO_XPLATFORM_COMMON_MIVOSOCKETFACTORY_H_
#define MIVO_XPLATFORM_COMMON_MIVOSOCKETFACTORY_H_

#include "xplatform/common/mivocombinesocket.h"
#include "xplatform/common/mivodefs.h"
#include "xplatform/common/mivoicmp.h"
#include "xplatform/common/mivotcpsocket.h"
#include "xplatform/common/mivoudpsocket.h"

CMIVOITCPCnnSocket* mivosocket_create_tcpcnn(void);
CMIVOITCPCnnSocket* mivosocket_create_tcpcnn_direct(void);
CMIVOITCPCnnSocket* mivosocket_create_tcpcnn_direct2(void);
CMIVOITCPSocket* mivosocket_create_tcp(void);
// A stream socket over the connection `connector` just made: it reads and
// writes for `sink`, and `connector` is destroyed (allowed from inside the
// connector's own connect callback). Call on the connector's thread.
CMIVOITCPSocket* mivosocket_take_connected(CMIVOITCPCnnSocket* connector,
                                           CMIVOITCPSocketSink* sink);
CMIVOITCPListenSocket* mivosocket_create_listen(void);
CMIVOITCPListenSocket* mivosocket_create_listen_direct(void);
CMIVOITCPListenSocket* mivosocket_create_listen_direct2(void);
CMIVOIUDPSocket* mivosocket_create_udp(void);
CMIVOIUDPSocket* mivosocket_create_udp_direct(void);
CMIVOIUDPSocketICMP* mivosocket_create_icmp(void);
// Packet-combining sockets: with a send lock (Send from any thread) or
// without (every call on the owning thread).
CMIVOICombineTCPSocket* mivosocket_create_combine(void);
CMIVOICombineTCPSocket* mivosocket_create_combine_nolock(void);

MIVO_BEGIN_C

// Stores the proxy type and port; each text replaces the stored one only
// when it is non-null and non-empty. Type 0 means no proxy.
void mivosocket_set_proxy(int type, const char* host, int port,
                          const char* user, const char* password);
// The stored type, also written to `out` when it is not null.
int mivosocket_get_proxy_type(int* out);
// Type and port back to 0, texts to none.
void mivosocket_clear_proxy(void);
// Frees the stored texts; runs by itself at process exit.
void mivosocket_free_proxy(void);

MIVO_END_C

#endif  // MIVO_XPLATFORM_COMMON_MIVOSOCKETFACTORY_H_

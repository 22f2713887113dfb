// Sockets of libcurl transfers that a program the application starts does
// not inherit.
//
// libcurl opens its connections without close-on-exec. An application that
// forks and execs while a transfer runs would hand the connection to the
// program it starts, which then holds it open (the peer sees no close)
// after the library has let it go, and may read or write it.
#ifndef MIVO_KERNEL_MIVO_CURL_SOCKETS_H_
#define MIVO_KERNEL_MIVO_CURL_SOCKETS_H_

#include <curl/curl.h>

namespace MIVO {

// Makes every socket that `handle` opens from now on close-on-exec, from
// its creation (no window in which a concurrent fork could copy it
// without the flag). Call while configuring the handle, before a transfer.
void UseCloseOnExecSockets(CURL* handle);

}  // namespace MIVO

#endif  // MIVO_KERNEL_MIVO_CURL_SOCKETS_H_

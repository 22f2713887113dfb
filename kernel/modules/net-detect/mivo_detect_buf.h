// The byte buffers of one detection connection: the encoded packets not yet
// accepted by the socket, and the received bytes not yet taken out as detect
// packets (8-byte header, then L + P bytes as the header gives them).
//
// Owned by the connection and used on its thread only; not thread-safe.
#ifndef MIVO_KERNEL_MODULES_NET_DETECT_MIVO_DETECT_BUF_H_
#define MIVO_KERNEL_MODULES_NET_DETECT_MIVO_DETECT_BUF_H_

#include <stddef.h>

#include <string>

namespace MIVO {
namespace CONNECTION {

class CDetectBuf {
 public:
  // Appends `size` bytes at `data` (nothing when size is 0) to the receive
  // buffer and moves its first whole packet into `packet`, replacing its
  // content; the bytes after it stay buffered. False, with `packet` left
  // alone, when no whole packet is buffered.
  //
  // Call it once with the bytes of a read and then with no bytes until it
  // returns false: every whole packet of the read is handed out.
  bool GetPacket(const char* data, size_t size, std::string& packet);
  void ClearRecvData();

  void AppendSendData(const std::string& bytes) { send_.append(bytes); }
  const std::string& GetSendData() const { return send_; }
  // Drops the first `count` bytes (all of them when count is larger) and
  // returns how many remain.
  size_t ConsumeSendData(size_t count);
  void ClearSendData();

 private:
  std::string recv_;
  std::string send_;
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MODULES_NET_DETECT_MIVO_DETECT_BUF_H_

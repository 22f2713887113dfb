/*
 * Cuts a received byte stream into detect packets and tracks the unsent rest of outgoing ones. The
 * two buffers are independent.
 */
#include "kernel/modules/net-detect/mivo_detect_buf.h"

#include "kernel/modules/net-detect/mivo_detect_packet.h"
#include "xplatform/common/mivolog.h"

#define DETECT_BUF_LOG(fmt, ...)                                        \
  mivolog_write(1, MIVOLOG_NOTICE, "CDetectBuf", __LINE__, fmt, \
                ##__VA_ARGS__)

namespace MIVO {
namespace CONNECTION {

bool CDetectBuf::GetPacket(const char* data, size_t size, std::string& packet) {
  // Appending comes before the length checks, so fragments add up across calls.
  if (data && size > 0) recv_.append(data, size);
  if (recv_.size() < kDetectHeaderSize) {
    // An empty buffer waits for nothing; only a partial header is news.
    if (!recv_.empty()) {
      DETECT_BUF_LOG("[TCPDetector::OnRecv] less than header wait continue");
    }
    return false;
  }
  const unsigned char* header =
      reinterpret_cast<const unsigned char*>(recv_.data());
  // With L = 2 and P = 3 this gives 8 + 2 + 3 = 13. Reading through unsigned char keeps bytes from
  // 0x80 up from turning negative.
  const size_t length = kDetectHeaderSize + ((header[2] << 8) | header[3]) +
                        ((header[4] << 8) | header[5]);
  if (recv_.size() < length) {
    DETECT_BUF_LOG("[TCPDetector::OnRecv] not rev body will continue");
    return false;
  }
  packet.assign(recv_, 0, length);
  recv_.erase(0, length);
  return true;
}

void CDetectBuf::ClearRecvData() { recv_.clear(); }

size_t CDetectBuf::ConsumeSendData(size_t count) {
  // Handling count >= size here means the erase below always leaves at least one byte.
  if (count >= send_.size()) {
    send_.clear();
    return 0;
  }
  send_.erase(0, count);
  return send_.size();
}

void CDetectBuf::ClearSendData() { send_.clear(); }

}  // namespace CONNECTION
}  // namespace MIVO

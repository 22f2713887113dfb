#include "kernel/mivo_connection_netdetect.h"

#include <utility>

namespace MIVO {
namespace CONNECTION {

std::shared_ptr<MivoConnectionNetDetect> MivoConnectionNetDetect::GetInstance() {
  static const std::shared_ptr<MivoConnectionNetDetect> instance(
      new MivoConnectionNetDetect());
  return instance;
}

MivoConnectionNetDetect::MivoConnectionNetDetect() = default;

MivoConnectionNetDetect::~MivoConnectionNetDetect() = default;

void MivoConnectionNetDetect::SetDetector(std::shared_ptr<NetDetector> detector) {
  std::lock_guard<std::mutex> hold(lock_);
  detector_ = std::move(detector);
}

std::shared_ptr<NetDetector> MivoConnectionNetDetect::Detector() const {
  std::lock_guard<std::mutex> hold(lock_);
  return detector_;
}

u32 MivoConnectionNetDetect::StartHTTPDetect(const HTTPDetectParam& param,
                                             NetDetectResultFunction result) {
  std::shared_ptr<NetDetector> d = Detector();
  return d ? d->StartHTTPDetect(param, std::move(result)) : 0;
}

u32 MivoConnectionNetDetect::StartTCPDetect(const SocketDetectParam& param,
                                            NetDetectResultFunction result) {
  std::shared_ptr<NetDetector> d = Detector();
  return d ? d->StartTCPDetect(param, std::move(result)) : 0;
}

u32 MivoConnectionNetDetect::StartUDPDetect(const SocketDetectParam& param,
                                            NetDetectResultFunction result) {
  std::shared_ptr<NetDetector> d = Detector();
  return d ? d->StartUDPDetect(param, std::move(result)) : 0;
}

void MivoConnectionNetDetect::StopHTTPDetect(u32 id) {
  if (std::shared_ptr<NetDetector> d = Detector()) d->StopHTTPDetect(id);
}

void MivoConnectionNetDetect::StopTCPDetect(u32 id) {
  if (std::shared_ptr<NetDetector> d = Detector()) d->StopTCPDetect(id);
}

void MivoConnectionNetDetect::StopUDPDetect(u32 id) {
  if (std::shared_ptr<NetDetector> d = Detector()) d->StopUDPDetect(id);
}

void MivoConnectionNetDetect::SetDetectReportCallback(
    NetDetectReportFunction report) {
  if (std::shared_ptr<NetDetector> d = Detector()) {
    d->SetDetectReportCallback(std::move(report));
  }
}

void MivoConnectionNetDetect::Init() {
  if (std::shared_ptr<NetDetector> d = Detector()) d->Init();
}

void MivoConnectionNetDetect::UnInit() {
  if (std::shared_ptr<NetDetector> d = Detector()) d->UnInit();
}

}  // namespace CONNECTION
}  // namespace MIVO

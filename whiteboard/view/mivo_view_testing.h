// Test helpers of the whiteboard view: a recorder installed as both the
// room-library manager and the controller, which logs every room call and
// scroll report with its arguments, in order, and answers the settings
// with values the test sets.
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_VIEW_TESTING_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_VIEW_TESTING_H_

#include <cstdio>
#include <string>
#include <vector>

#include "whiteboard/view/mivo_whiteboard_services.h"

namespace view_testing {

// The whiteboard id of the tests' boards.
constexpr uint64_t kBoard = 77;
// A list of logged calls.
using Calls = std::vector<std::string>;

// A finished remote line from (x, y) to (x + 40, y), 3 units, blue.
inline GraphicParam RemoteLine(uint64_t id, uint64_t zorder, float x = 10,
                               float y = 10) {
  GraphicParam p;
  p.type = MIVO_GRAPHIC_LINE;
  p.graphic_id = id;
  p.zorder = zorder;
  p.size = 3;
  p.color = 0xff0000ff;
  p.operate_finished = true;
  p.pos = Gdiplus::PointF(x, y);
  p.points = {Gdiplus::PointF(0, 0), Gdiplus::PointF(40, 0)};
  return p;
}

class Recorder : public MivoWhiteboardManager,
                 public MivoWhiteboardController {
 public:
  Recorder() {
    MivoInstallWhiteboardManager(this);
    MivoInstallWhiteboardController(this);
  }
  ~Recorder() override {
    MivoInstallWhiteboardManager(nullptr);
    MivoInstallWhiteboardController(nullptr);
  }

  // Room calls.
  uint64_t CanvasBeginDraw(uint64_t id, MivoGraphicType type,
                           const Gdiplus::PointF& p) override {
    Log("CanvasBeginDraw", id, std::to_string(type) + " " + Xy(p.X, p.Y));
    return next_graphic_id == 0 ? 0 : next_graphic_id++;
  }
  void CanvasDrawPath(uint64_t id, const Gdiplus::PointF& p) override {
    Log("CanvasDrawPath", id, Xy(p.X, p.Y));
  }
  void CanvasDrawLine(uint64_t id, const Gdiplus::PointF& p) override {
    Log("CanvasDrawLine", id, Xy(p.X, p.Y));
  }
  void CanvasDrawRect(uint64_t id, const Gdiplus::PointF& p) override {
    Log("CanvasDrawRect", id, Xy(p.X, p.Y));
  }
  void CanvasDrawEllipse(uint64_t id, const Gdiplus::PointF& p) override {
    Log("CanvasDrawEllipse", id, Xy(p.X, p.Y));
  }
  void CanvasDrawText(uint64_t id, const std::string& text) override {
    Log("CanvasDrawText", id, text);
  }
  bool CanvasEditText(uint64_t id, uint64_t graphic,
                      const std::string& text) override {
    Log("CanvasEditText", id, std::to_string(graphic) + " " + text);
    return true;
  }
  void CanvasEndDraw(uint64_t id) override { Log("CanvasEndDraw", id, ""); }
  void CanvasBeginUpdate(uint64_t id) override {
    Log("CanvasBeginUpdate", id, "");
  }
  void CanvasEndUpdate(uint64_t id) override {
    Log("CanvasEndUpdate", id, "");
  }
  bool CanvasMoveItem(uint64_t id, uint64_t graphic,
                      const Gdiplus::PointF& p) override {
    Log("CanvasMoveItem", id, std::to_string(graphic) + " " + Xy(p.X, p.Y));
    return true;
  }
  bool CanvasMoveItems(uint64_t id,
                       const std::vector<MivoMoveEntry>& entries) override {
    std::string args;
    for (const MivoMoveEntry& e : entries) {
      args += (args.empty() ? "" : " ") + std::to_string(e.graphic_id) + ":" +
              Xy(e.x, e.y);
    }
    Log("CanvasMoveItems", id, args);
    return true;
  }
  bool CanvasDeleteItems(uint64_t id,
                         const std::vector<uint64_t>& graphic_ids) override {
    std::string args;
    for (uint64_t g : graphic_ids) {
      args += (args.empty() ? "" : " ") + std::to_string(g);
    }
    Log("CanvasDeleteItems", id, args);
    return true;
  }
  bool LoadCurrentGraphics(uint64_t id, float h, float v) override {
    Log("LoadCurrentGraphics", id, Xy(h, v));
    return loads_answered;
  }
  bool QueuesLoads() const override { return queues_loads; }
  void SetSize(uint64_t id, float w, float h) override {
    Log("SetSize", id, Xy(w, h));
  }
  void SetViewportSize(uint64_t id, float w, float h) override {
    Log("SetViewportSize", id, Xy(w, h));
  }

  // Controller.
  int GetToolType() override { return tool; }
  uint32_t GetBrushColor() override { return color; }
  int GetBrushSize() override { return brush_size; }
  int GetTextSize() override { return text_size; }
  bool GetTextBold() override { return bold; }
  bool GetTextItalic() override { return italic; }
  void OnViewWindowScroll(uint64_t id, bool local) override {
    Log("OnViewWindowScroll", id, local ? "local" : "remote");
  }

  // Calls whose name starts with `prefix`.
  std::vector<std::string> Only(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& c : calls) {
      if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
    }
    return out;
  }

  std::vector<std::string> calls;
  uint64_t next_graphic_id = 0;  // 0: begin-draw returns 0 every time
  // What a load answers: whether the room (that the test plays) was asked.
  bool loads_answered = false;
  // Whether a load only queues its request, as the controller's manager
  // does: the test then tells the renderer when it goes (LoadSent).
  bool queues_loads = false;
  int tool = 0;
  uint32_t color = 0xff0000ff;
  int brush_size = 4;
  int text_size = 24;
  bool bold = false;
  bool italic = false;

 private:
  static std::string Xy(float a, float b) {
    char buffer[64];
    snprintf(buffer, sizeof(buffer), "%g,%g", a, b);
    return buffer;
  }
  void Log(const char* name, uint64_t id, const std::string& args) {
    calls.push_back(std::string(name) + "(" + std::to_string(id) +
                    (args.empty() ? "" : " " + args) + ")");
  }
};

}  // namespace view_testing

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_VIEW_TESTING_H_

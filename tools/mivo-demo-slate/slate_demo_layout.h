// Where the whiteboard demo draws, and in which colours: the stages draw
// from this table and the demo's test probes the PNGs with it. Points are
// view coordinates (the view is the board at scale 1 with no scroll);
// colours are opaque ARGB, which is also how a pixel of the PNG reads.
#ifndef MIVO_TOOLS_MIVO_DEMO_SLATE_SLATE_DEMO_LAYOUT_H_
#define MIVO_TOOLS_MIVO_DEMO_SLATE_SLATE_DEMO_LAYOUT_H_

#include <cstdint>

namespace slate_demo {

struct Point {
  int x;
  int y;
};

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
// The application window; a 16:9 board fills it, so the view lies on it.
constexpr int kAppX = 160, kAppY = 90, kAppWidth = 1600, kAppHeight = 900;
constexpr int kViewX = kAppX, kViewY = kAppY;
constexpr int kViewWidth = kAppWidth, kViewHeight = kAppHeight;
constexpr uint32_t kAppColour = 0xFF303845;
constexpr uint32_t kBoardColour = 0xFFFFFFFF;
// Where a document board has no page image (yet): the board's background.
constexpr uint32_t kEmptyBoardColour = 0xFFF1F3F4;

// Stage 1: one mark per tool, each in its own colour and size.
constexpr uint32_t kPenColour = 0xFFD02020;
constexpr uint32_t kLineColour = 0xFF109030;
constexpr uint32_t kRectColour = 0xFF2040D0;
constexpr uint32_t kEllipseColour = 0xFFE07000;
constexpr uint32_t kTextColour = 0xFF8020B0;
constexpr uint32_t kLaserColour = 0xFF00A0C0;
constexpr uint32_t kErasedColour = 0xFF505050;
constexpr int kPenSize = 6, kLineSize = 8, kShapeSize = 6, kTextSize = 40;

constexpr Point kPen[] = {{100, 100}, {200, 160}, {300, 100}, {400, 160}};
constexpr Point kLine[] = {{100, 300}, {400, 300}};
constexpr Point kRect[] = {{500, 80}, {700, 220}};
constexpr Point kEllipse[] = {{800, 80}, {1000, 220}};
// The ellipse is selected on its top edge and moved down by this much.
constexpr Point kEllipseGrip = {900, 80};
constexpr int kEllipseMoveY = 400;
constexpr Point kText = {1100, 100};
constexpr char kTextTyped[] = "Mivo";
// A stroke drawn and then erased where it passes kErasePoint.
constexpr Point kErased[] = {{100, 500}, {250, 530}, {400, 560}};
constexpr Point kErasePoint = {250, 530};
constexpr Point kLaser[] = {{1300, 400}, {1340, 420}};
// At scale 2 a stroke is drawn (the zoomed board shows none of the
// others), then the board is panned by dragging from kPanFrom by kPanBy.
// Back at scale 1 the stroke lies at kPanMarkAtScale1 and after: the zoom
// about the view's middle showed the board from a quarter of the view in,
// at twice the size.
constexpr uint32_t kPanMarkColour = 0xFF805000;
constexpr Point kPanMark[] = {{200, 350}, {260, 380}, {320, 350}};
constexpr Point kPanFrom = {800, 450};
constexpr Point kPanBy = {-120, -80};
constexpr Point kPanMarkAtScale1 = {kPanMark[0].x / 2 + kViewWidth / 4,
                                    kPanMark[0].y / 2 + kViewHeight / 4};

// Stage 2: another participant's items, first unfinished (the first points
// or letters), then finished.
constexpr uint32_t kRemoteColour = 0xFF008C8C;
constexpr int kRemoteSize = 6;
constexpr Point kRemotePath[] = {{1100, 300}, {1200, 340}, {1300, 300},
                                 {1400, 340}};
constexpr Point kRemoteLine[] = {{1100, 420}, {1400, 460}};
constexpr Point kRemoteRect[] = {{1100, 520}, {1250, 640}};
constexpr Point kRemoteEllipse[] = {{1300, 520}, {1500, 640}};
constexpr Point kRemoteText = {1100, 700};
constexpr char kRemoteTextFinished[] = "Remote";
constexpr Point kRemoteLaser = {1450, 780};

// Stage 3: on the document board, marks at fractions (per mille) of the
// view, which takes the document's shape inside the application window.
constexpr uint32_t kDocPenColour = 0xFFE00060;
constexpr Point kDocPen[] = {{200, 200}, {400, 260}, {600, 200}};  // per mille
constexpr Point kDocRemote[] = {{300, 500}, {700, 650}};            // per mille

// Stage 4: a stroke that undo takes back.
constexpr uint32_t kUndoneColour = 0xFFC000C0;
constexpr Point kUndone[] = {{500, 700}, {700, 760}, {900, 700}};

}  // namespace slate_demo

#endif  // MIVO_TOOLS_MIVO_DEMO_SLATE_SLATE_DEMO_LAYOUT_H_

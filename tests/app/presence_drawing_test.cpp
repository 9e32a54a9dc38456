// Drawing and control logic of the desktop-presence widgets, rendered offscreen.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPushButton>

#include "app/ui/input_preview_overlay.h"
#include "app/ui/stop_window.h"
#include "app/ui/vignette.h"
#include "qt_test_app.h"

namespace kestrune::ui {
namespace {

using namespace std::chrono_literals;

TEST(VignetteGeometry, ArmsMeetOnSmallScreensAndStopAt800OnWideOnes) {
  struct Case {
    QSizeF bounds;
    double armX, armY;
  };
  // 1440 x 900: arms of half the inset edge, so the brackets meet in a whole frame.
  // 2560 x 1440: 800-point horizontal arms leave a 956-point gap; 718-point vertical arms meet.
  // Under 4 points in one direction: zero-length arms in that direction.
  for (const Case& c : {Case{{1440, 900}, 718, 448}, Case{{2560, 1440}, 800, 718}, Case{{3, 100}, 0, 48}}) {
    const auto lines = vignetteBrackets(c.bounds);
    // The top-left bracket: down-the-left-edge arm, then along the top.
    EXPECT_DOUBLE_EQ(lines[0].length(), c.armY) << c.bounds.width();
    EXPECT_DOUBLE_EQ(lines[1].length(), c.armX) << c.bounds.width();
    EXPECT_EQ(lines[1].p1(), QPointF(2, 2));
    const double gap = lines[2].p1().x() - lines[1].p2().x();
    EXPECT_DOUBLE_EQ(gap, c.bounds.width() >= 4 ? c.bounds.width() - 4 - 2 * c.armX : gap) << c.bounds.width();
  }
  EXPECT_DOUBLE_EQ(vignetteBrackets({2560, 1440})[2].p1().x() - vignetteBrackets({2560, 1440})[1].p2().x(), 956);
}

TEST(VignetteGeometry, OpaqueShapeCoversOnlyTheStrokes) {
  const QRegion region = vignetteStrokeRegion(QSize(1440, 900));
  EXPECT_TRUE(region.contains(QPoint(2, 2)));
  EXPECT_TRUE(region.contains(QPoint(720, 2)));      // the top arms meet
  EXPECT_TRUE(region.contains(QPoint(1437, 450)));   // right edge
  EXPECT_FALSE(region.contains(QPoint(720, 450)));   // the screen itself stays uncovered
  EXPECT_FALSE(region.contains(QPoint(10, 10)));
  const QRegion wide = vignetteStrokeRegion(QSize(2560, 1440));
  EXPECT_FALSE(wide.contains(QPoint(1280, 2))) << "the middle of a wide top edge stays empty";
}

TEST(VignettePulse, RunsFromDimmestUpAndBackIn2800MsEachWay) {
  EXPECT_NEAR(VignetteView::pulseOpacity(0), 0.36, 1e-9);
  EXPECT_NEAR(VignetteView::pulseOpacity(1400), 0.57, 1e-9);
  EXPECT_NEAR(VignetteView::pulseOpacity(2800), 0.78, 1e-9);
  EXPECT_NEAR(VignetteView::pulseOpacity(5600), 0.36, 1e-9);
  EXPECT_NEAR(VignetteView::pulseOpacity(5600 * 7 + 4200), 0.57, 1e-9);
}

QImage render(InputPreviewOverlayView& view, QSize size) {
  view.resize(size);
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  view.draw(painter, QRectF(QPointF(0, 0), QSizeF(size)));
  return image;
}

TEST(InputPreviewOverlay, PointMarkerIsRoundedDownAndCarriesACrosshair) {
  EXPECT_EQ(InputPreviewOverlayView::pointMarker({201.2, 100.8}), QRectF(100, 50, 1, 1));
  testing::qtApp(true);
  InputPreviewOverlayView view;
  view.accentColor = QColor(0, 0, 255);
  view.shape = InputPreviewOverlayShape::point;
  const QImage image = render(view, QSize(201, 101));
  // The crosshair reaches 11 pixels to each side at 0.95; outside the marker nothing is drawn.
  EXPECT_GT(qAlpha(image.pixel(100 + 9, 50)), 200);
  EXPECT_GT(qAlpha(image.pixel(100, 50 - 9)), 200);
  EXPECT_EQ(qAlpha(image.pixel(100 + 20, 50)), 0);
  EXPECT_EQ(qAlpha(image.pixel(5, 5)), 0);

  // The drawing goes over what the target holds: outside the marker nothing is erased.
  QImage ground(QSize(201, 101), QImage::Format_ARGB32_Premultiplied);
  ground.fill(QColor(200, 30, 30));
  QPainter painter(&ground);
  view.draw(painter, QRectF(0, 0, 201, 101));
  painter.end();
  EXPECT_EQ(QColor(ground.pixel(5, 5)), QColor(200, 30, 30));
}

TEST(InputPreviewOverlay, RectangleHasNoCrosshairAndAnEmptyLabelDrawsNoText) {
  testing::qtApp(true);
  InputPreviewOverlayView view;
  view.accentColor = QColor(0, 0, 255);
  const QImage plain = render(view, QSize(201, 101));
  // Inside: the 0.28 fill only, no crosshair at 0.95.
  EXPECT_NEAR(qAlpha(plain.pixel(100 + 9, 50)), 0.28 * 255, 2);
  EXPECT_NEAR(qAlpha(plain.pixel(100, 50)), 0.28 * 255, 2);
  // The border stroke.
  EXPECT_GT(qAlpha(plain.pixel(0, 50)), 200);

  view.label = QStringLiteral("Send");
  const QImage captioned = render(view, QSize(201, 101));
  int whitish = 0;
  for (int y = 38; y < 63; ++y)
    for (int x = 12; x < 189; ++x)
      if (qRed(captioned.pixel(x, y)) > 150 && qGreen(captioned.pixel(x, y)) > 150) ++whitish;
  EXPECT_GT(whitish, 20) << "the caption is drawn in white";
  view.label.clear();
  EXPECT_EQ(render(view, QSize(201, 101)), plain);
}

TEST(StopControl, PresentsOnceReplacesTheActionAndSurvivesRemovalFromItsOwnClick) {
  testing::qtApp(true);
  StopControl control;
  int first = 0, second = 0;
  control.present([&] { ++first; });
  StopWindow* window = control.window();
  ASSERT_NE(window, nullptr);
  control.present([&] {
    ++second;
    control.remove();
  });
  EXPECT_EQ(control.window(), window) << "a second present keeps the one control";
  EXPECT_EQ(window->button()->text(), QStringLiteral("Stop now"));
  EXPECT_EQ(window->button()->focusPolicy(), Qt::NoFocus);
  EXPECT_TRUE(window->windowFlags() & Qt::WindowDoesNotAcceptFocus);

  window->button()->click();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_FALSE(control.isPresented());
  testing::pumpFor(50ms);  // the window is deleted once its click has returned
  control.remove();        // removing twice changes nothing
}

TEST(StopControl, LooksRedWithAWhiteTitle) {
  testing::qtApp(true);
  StopWindow window([] {});
  window.show();
  const QImage image = window.grab().toImage();
  const QColor edge = image.pixelColor(4, image.height() / 2);
  EXPECT_EQ(edge, QColor(255, 59, 48));
  int white = 0;
  for (int x = 0; x < image.width(); ++x)
    if (image.pixelColor(x, image.height() / 2).lightness() > 220) ++white;
  EXPECT_GT(white, 2) << "the title is drawn in white";
}

}  // namespace
}  // namespace kestrune::ui

// The baseline of the start-up benchmark: a bare Qt window of the chat window's size, which
// writes "window first painted" to standard error when it paints for the first time and then
// idles until it is ended.

#include <QApplication>
#include <QPainter>
#include <QWidget>
#include <cstdio>

namespace {

class BareWindow final : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(250, 250, 250));
    if (!painted_) {
      painted_ = true;
      std::fputs("window first painted\n", stderr);
      std::fflush(stderr);
    }
  }

 private:
  bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  BareWindow window;
  window.setWindowTitle(QStringLiteral("Bare"));
  window.resize(1180, 760);
  window.show();
  return QApplication::exec();
}

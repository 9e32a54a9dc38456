/*
 * Runs opacity fades by putting a QGraphicsOpacityEffect on the widget and driving it with a
 * QVariantAnimation child tagged with an object name. Starting a fade first stops any tagged
 * animation on the widget and takes over its current opacity, so a fade-out that interrupts a
 * fade-in turns back from where it is. When a fade finishes, its effect is removed; fadeOut then
 * hides the widget and calls its callback.
 */
#include "app/ui/fade.h"

#include <QGraphicsOpacityEffect>
#include <QVariantAnimation>
#include <QWidget>

namespace kestrune::ui {
namespace {

constexpr const char* kFadeName = "kestrune-fade";

// A running fade of the widget ends where it is: the new one starts from its opacity.
double stopRunningFade(QWidget* widget) {
  // Without an opacity effect, a visible widget counts as fully opaque and a hidden one as fully
  // transparent.
  double opacity = widget->isVisible() ? 1.0 : 0.0;
  if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect())) opacity = effect->opacity();
  // Only direct children carrying the tag are taken. Disconnecting them first means nothing from
  // the old animation reaches the widget or its effect again.
  for (auto* running : widget->findChildren<QVariantAnimation*>(QString::fromUtf8(kFadeName), Qt::FindDirectChildrenOnly)) {
    running->disconnect();
    running->stop();
    running->deleteLater();
  }
  return opacity;
}

void fade(QWidget* widget, double to, int milliseconds, std::function<void(QWidget*)> atEnd) {
  const double from = stopRunningFade(widget);
  auto* effect = new QGraphicsOpacityEffect(widget);
  effect->setOpacity(from);
  // setGraphicsEffect deletes the widget's previous effect, so the effect of a stopped fade does
  // not remain.
  widget->setGraphicsEffect(effect);
  auto* animation = new QVariantAnimation(widget);
  animation->setObjectName(QString::fromUtf8(kFadeName));
  animation->setDuration(milliseconds);
  animation->setStartValue(from);
  animation->setEndValue(to);
  animation->setEasingCurve(QEasingCurve::OutCubic);
  QObject::connect(animation, &QVariantAnimation::valueChanged, effect,
                   [effect](const QVariant& v) { effect->setOpacity(v.toDouble()); });
  // On finish the effect is dropped, so a widget at rest is painted without it.
  QObject::connect(animation, &QVariantAnimation::finished, widget, [widget, atEnd = std::move(atEnd)] {
    widget->setGraphicsEffect(nullptr);
    if (atEnd) atEnd(widget);
  });
  // DeleteWhenStopped frees the animation once it has run its course.
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace

void fadeIn(QWidget* widget, int milliseconds) {
  // A hidden widget gets a zero-opacity effect before show, so it is not drawn at full opacity in
  // between; fade then reads 0 from this effect.
  const bool wasHidden = widget->isHidden();
  if (wasHidden) {
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(0);
    widget->setGraphicsEffect(effect);
    widget->show();
  }
  fade(widget, 1.0, milliseconds, {});
}

void fadeOut(QWidget* widget, int milliseconds, std::function<void()> done) {
  // For an already hidden widget, any running fade is cancelled and done is called at once, before
  // fadeOut returns.
  if (widget->isHidden()) {
    stopRunningFade(widget);
    widget->setGraphicsEffect(nullptr);
    if (done) done();
    return;
  }
  fade(widget, 0.0, milliseconds, [done = std::move(done)](QWidget* w) {
    w->hide();
    if (done) done();
  });
}

}  // namespace kestrune::ui

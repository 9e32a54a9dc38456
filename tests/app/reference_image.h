#pragma once

// Screenshots compared with stored references under tests/app/reference/: at most a share of the
// pixels may differ by more than a channel tolerance (font rendering and antialiasing differ a
// little between machines). KESTRUNE_WRITE_REFERENCES=1 rewrites the references instead.

#include <gtest/gtest.h>

#include <QImage>
#include <QString>
#include <cstdlib>

namespace kestrune::testing {

inline void expectLikeReference(const QImage& actualImage, const QString& name, int channelTolerance = 40,
                                double differingShare = 0.02) {
  const QImage actual = actualImage.convertToFormat(QImage::Format_RGB32);
  const QString path = QStringLiteral("tests/app/reference/%1.png").arg(name);
  if (qEnvironmentVariableIsSet("KESTRUNE_WRITE_REFERENCES")) {
    ASSERT_TRUE(actual.save(path)) << path.toStdString();
    return;
  }
  QImage reference(path);
  ASSERT_FALSE(reference.isNull()) << "no reference " << path.toStdString();
  reference = reference.convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(reference.size(), actual.size()) << name.toStdString();
  long differing = 0;
  for (int y = 0; y < actual.height(); ++y) {
    const auto* a = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
    const auto* b = reinterpret_cast<const QRgb*>(reference.constScanLine(y));
    for (int x = 0; x < actual.width(); ++x) {
      if (std::abs(qRed(a[x]) - qRed(b[x])) > channelTolerance || std::abs(qGreen(a[x]) - qGreen(b[x])) > channelTolerance ||
          std::abs(qBlue(a[x]) - qBlue(b[x])) > channelTolerance)
        ++differing;
    }
  }
  const long allowed = static_cast<long>(differingShare * actual.width() * actual.height());
  EXPECT_LE(differing, allowed) << name.toStdString() << ": " << differing << " pixels differ";
  if (differing > allowed) actual.save(QStringLiteral("build/%1.actual.png").arg(name));
}

}  // namespace kestrune::testing

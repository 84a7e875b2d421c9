// Decoding JPEG pictures with libjpeg, with the file size and the picture's dimensions capped
// before anything large is allocated. Failures throw EJpegError "JPEG error #N" (N: libjpeg's
// message code) or, for the caps and unreadable files, a std::runtime_error.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <stdexcept>

class EJpegError : public std::runtime_error {
 public:
  explicit EJpegError(int code);
  int code() const { return m_code; }

 private:
  int m_code;
};

constexpr qint64 kMaxJpegFileBytes = 4 * 1024 * 1024;
constexpr int kMaxJpegSide = 4096;

QImage decodeJpeg(const QByteArray& data);
QImage loadJpegFile(const QString& path);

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
  int Code() const { return FCode; }

 private:
  int FCode;
};

constexpr qint64 kMaxJpegFileBytes = 4 * 1024 * 1024;
constexpr int kMaxJpegSide = 4096;

QImage DecodeJpeg(const QByteArray& data);
QImage LoadJpegFile(const QString& path);

#include "app/jpeg_image.h"

#include <QCoreApplication>
#include <QFile>
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

// clang-format off
#include <jpeglib.h>
// clang-format on
// After jpeglib.h, which it needs: the message codes.
#include <jerror.h>

namespace {

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

[[noreturn]] void errorExit(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1); }
void noMessage(j_common_ptr) {}
// libjpeg only warns when the data ends early and paints the rest grey; a cut-off picture is
// refused like any other broken one, so nothing half-received is ever shown.
void onMessage(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) errorExit(info);
}

enum class Outcome { Ok, LibraryError, TooLarge };

// Only plain C data lives in this frame, so leaving it by longjmp skips no destructor.
Outcome decodeInto(const unsigned char* data, unsigned long size, QImage* out, int* code, QSize* claimed) {
  jpeg_decompress_struct info;
  ErrorManager errors;
  info.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = errorExit;
  errors.pub.output_message = noMessage;
  errors.pub.emit_message = onMessage;
  if (setjmp(errors.jump)) {
    *code = errors.pub.msg_code;
    jpeg_destroy_decompress(&info);
    return Outcome::LibraryError;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, size);
  jpeg_read_header(&info, TRUE);
  *claimed = QSize(static_cast<int>(std::min<JDIMENSION>(info.image_width, 0x7FFFFFFF)),
                   static_cast<int>(std::min<JDIMENSION>(info.image_height, 0x7FFFFFFF)));
  if (info.image_width > static_cast<JDIMENSION>(kMaxJpegSide) ||
      info.image_height > static_cast<JDIMENSION>(kMaxJpegSide)) {
    jpeg_destroy_decompress(&info);
    return Outcome::TooLarge;
  }
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  *out = QImage(static_cast<int>(info.output_width), static_cast<int>(info.output_height), QImage::Format_RGB888);
  if (out->isNull() || info.output_components != 3) {
    jpeg_destroy_decompress(&info);
    return Outcome::TooLarge;
  }
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out->scanLine(static_cast<int>(info.output_scanline));
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return Outcome::Ok;
}

// A translatable text for an error (UTF-8, as the error guard reads it).
std::string text(const char* source) { return QCoreApplication::translate("Jpeg", source).toStdString(); }
std::string text(const char* source, int a, int b) {
  return QCoreApplication::translate("Jpeg", source).arg(a).arg(b).toStdString();
}

}  // namespace

EJpegError::EJpegError(int code) : std::runtime_error("JPEG error #" + std::to_string(code)), m_code(code) {}

QImage decodeJpeg(const QByteArray& data) {
  if (data.size() > kMaxJpegFileBytes) throw std::runtime_error(text("файл картинки слишком велик"));
  QImage image;
  int code = 0;
  QSize claimed;
  switch (decodeInto(reinterpret_cast<const unsigned char*>(data.constData()), static_cast<unsigned long>(data.size()),
                     &image, &code, &claimed)) {
    case Outcome::Ok: return image;
    case Outcome::LibraryError: throw EJpegError(code);
    case Outcome::TooLarge: break;
  }
  throw std::runtime_error(text("картинка слишком велика (%1 x %2)", claimed.width(), claimed.height()));
}

QImage loadJpegFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error(QCoreApplication::translate("Jpeg", "Не удалось открыть файл \"%1\". %2")
                                 .arg(path, file.errorString())
                                 .toStdString());
  if (file.size() > kMaxJpegFileBytes) throw std::runtime_error(text("файл картинки слишком велик"));
  return decodeJpeg(file.read(kMaxJpegFileBytes + 1));
}

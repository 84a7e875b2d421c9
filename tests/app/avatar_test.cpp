// Avatars: the address split, the URL with its encoding, the downloader's failures and its
// complete-file rule, and the JPEG decoder's errors.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
// After jpeglib.h: the message codes.
#include <jerror.h>

#include "app/avatar.h"
#include "app/jpeg_image.h"
#include "tests/app/http_server.h"
#include "tests/support/pump.h"

using testsupport::pumpUntil;

namespace {

// Reads a picture from the assets directory set at build time. The check is the non-fatal EXPECT
// because a function that returns a value can't use ASSERT, so a missing asset fails the test but
// still gives back an empty string and the test goes on.
std::string readAsset(const char* name) {
  QFile f(QStringLiteral(KESTRIX_ASSETS_DIR "/") + QString::fromLatin1(name));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return f.readAll().toStdString();
}

// Gives a marker text when the file can't be opened, so a comparison tells a missing file from an
// empty one.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

}  // namespace

TEST(AvatarSplit, ThreeCharactersDroppedWhateverTheDomain) {
  struct Row {
    const char* address;
    bool found;
    const char* user;
    const char* domain;
  };
  const Row rows[] = {
      {"user@example.com", true, "user", "example."},
      {"user@host.test", true, "user", "host.t"},
      {"a@b", true, "a", ""},
      {"a@bcd", true, "a", ""},
      {"a@bcde", true, "a", "b"},
      {"x@y@host.test", true, "x", "y@host.t"},
      {"@host.test", true, "", "host.t"},
      {"nobody", false, "old-user", "old-domain"},
      {"", false, "old-user", "old-domain"},
  };
  for (const Row& row : rows) {
    // Set afresh for each row: an address without '@' must give false and leave both outputs as
    // they were, which the "old-" values make visible.
    std::string user = "old-user", domain = "old-domain";
    EXPECT_EQ(splitAvatarAddress(row.address, user, domain), row.found) << row.address;
    EXPECT_EQ(user, row.user) << row.address;
    EXPECT_EQ(domain, row.domain) << row.address;
  }
}

// A separator inside a part must not split the path, so '/' becomes %2F and '%' becomes %25. Bytes
// above 0x7F are encoded one by one as they stand, not turned into UTF-8 first: the four bytes of
// the last row give four escapes.
TEST(AvatarUrl, PartsArePercentEncoded) {
  struct Row {
    std::string domain, user;
    const char* url;
  };
  const Row rows[] = {
      {"example.", "user", "http://avatars.test/example./user/_mrimavatar"},
      {"", "", "http://avatars.test///_mrimavatar"},
      {"y@host.t", "a/b?c#d", "http://avatars.test/y%40host.t/a%2Fb%3Fc%23d/_mrimavatar"},
      {"a b", "50% off", "http://avatars.test/a%20b/50%25%20off/_mrimavatar"},
      {"host", "\xC8\xE2\xE0\xED", "http://avatars.test/host/%C8%E2%E0%ED/_mrimavatar"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(
        avatarUrl(QStringLiteral("avatars.test"), row.domain, row.user).toString(QUrl::FullyEncoded).toStdString(),
        row.url)
        << row.user;
  // A host given with a port must come out as host and port, since the fetcher tests reach their
  // local server this way.
  EXPECT_EQ(avatarUrl(QStringLiteral("127.0.0.1:8080"), "d", "u").port(), 8080);
}

TEST(AvatarFetcher, CompleteBodyLandsInTheFileWithTheRequestHeaders) {
  const std::string jpeg = readAsset("about.jpg");
  apptest::HttpServer http("200 OK", jpeg);
  QTemporaryDir dir;
  // Neither "deep" nor "er" exists yet, so the fetch has to create the directories itself.
  const QString path = dir.filePath("deep/er/image1.jpg");
  AvatarFetcher fetcher;
  bool done = false;
  // Starts non-empty because an empty text means success: only the callback can make the check
  // below pass.
  QString error = "unset";
  fetcher.fetch(1, avatarUrl(QStringLiteral("127.0.0.1:%1").arg(http.port()), "host.t", "user"), path,
                [&](const QString& e) { done = true, error = e; });
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  EXPECT_TRUE(error.isEmpty()) << error.toStdString();
  EXPECT_EQ(readFile(path).toStdString(), jpeg);
  ASSERT_EQ(http.requests().size(), 1u);
  const std::string request = http.requests()[0];
  // rfind with position 0 matches only at the very start, so this is a "starts with" check.
  EXPECT_EQ(request.rfind("GET /host.t/user/_mrimavatar HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("\r\nAccept: text/html, */*\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"), std::string::npos);
  EXPECT_EQ(loadJpegFile(path).size(), QSize(90, 90));
}

// A failed download never touches the file: a picture is only ever loaded from a complete one.
// Parts whose path Qt's HTTP layer changes before sending are told apart from those it sends as
// built: what the server receives decides.
TEST(AvatarFetcher, PathReachesTheServerAsBuiltExactlyWhenItIsSaidTo) {
  struct Row {
    std::string domain, user;
    bool asBuilt;
  };
  // What changes a path is a whole part that is "." or "..", or an empty domain, which makes the
  // path start with "//". Longer runs of dots and an empty user go through, and so does a literal
  // "%2E", because its '%' is itself encoded as %25.
  const Row rows[] = {
      {"host.", "user", true},
      {"d", "", true},
      {"a..", "b" /* dots within a part */, true},
      {"...", "....", true},
      {"%2E", "%2E%2E", true},
      {"d", "a!b$(c)*+,;=:'~", true},
      {"d\xC8 %", "u\x01\x7F", true},
      {"..", "u", false},
      {".", "u", false},
      {"host.", "..", false},
      {"host.", ".", false},
      {"", "a", false},
      {"", "", false},
  };
  apptest::HttpServer http("404 Not Found", "");
  QTemporaryDir dir;
  AvatarFetcher fetcher;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.domain + "|" + row.user);
    EXPECT_EQ(avatarPathSentAsBuilt(row.domain, row.user), row.asBuilt);
    const QUrl url = avatarUrl(QStringLiteral("127.0.0.1:%1").arg(http.port()), row.domain, row.user);
    // One server takes the requests of all rows, so each row checks that exactly one was added and
    // reads the last.
    const size_t before = http.requests().size();
    bool done = false;
    fetcher.fetch(1, url, dir.filePath("image.jpg"), [&](const QString&) { done = true; });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    ASSERT_EQ(http.requests().size(), before + 1);
    const std::string request = http.requests().back();
    const std::string sent = request.substr(0, request.find("\r\n"));
    const std::string built = "GET " + url.path(QUrl::FullyEncoded).toStdString() + " HTTP/1.1";
    // Compares both ways: a row marked false fails if the path does arrive unchanged, so the
    // prediction can be neither too lax nor too strict.
    EXPECT_EQ(sent == built, row.asBuilt) << sent << " for " << built;
  }
}

TEST(AvatarFetcher, FailuresLeaveTheOldFileAndSayWhy) {
  QTemporaryDir dir;
  const QString path = dir.filePath("image2.jpg");
  struct Row {
    const char* name;
    std::unique_ptr<apptest::HttpServer> server;
    int timeoutMs;
    qint64 maxBytes;
    const char* inError;
  };
  // Each row trips one limit: an error status, a server that stays silent past 300 ms, and a
  // 5000-byte body against a maximum of 1000. The last column is a piece of the message that names
  // that cause.
  Row rows[] = {
      {"not found", std::make_unique<apptest::HttpServer>("404 Not Found", "nope"), 15000, 1 << 20, "404"},
      {"silent", std::make_unique<apptest::HttpServer>("200 OK", "", true), 300, 1 << 20, "за 300 мс"},
      {"too large", std::make_unique<apptest::HttpServer>("200 OK", std::string(5000, 'x')), 15000, 1000, "1000"},
  };
  for (Row& row : rows) {
    {
      // The inner block closes the file, which writes "previous" to disk before the download
      // starts.
      QFile old(path);
      ASSERT_TRUE(old.open(QIODevice::WriteOnly));
      old.write("previous");
    }
    AvatarFetcher fetcher;
    fetcher.transferTimeoutMs = row.timeoutMs;
    fetcher.maxBytes = row.maxBytes;
    bool done = false;
    QString error;
    fetcher.fetch(2, avatarUrl(QStringLiteral("127.0.0.1:%1").arg(row.server->port()), "d", "u"), path,
                  [&](const QString& e) { done = true, error = e; });
    ASSERT_TRUE(pumpUntil([&] { return done; })) << row.name;
    EXPECT_TRUE(error.contains(QString::fromUtf8(row.inError))) << row.name << ": " << error.toStdString();
    EXPECT_EQ(readFile(path), QByteArray("previous")) << row.name;
  }
}

TEST(AvatarFetcher, UncreatableFileIsReportedAtOnce) {
  QTemporaryDir dir;
  // A plain file stands where the target's directory would have to be, so the directory can't be
  // made.
  QFile blocker(dir.filePath("file"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  AvatarFetcher fetcher;
  QString error;
  // No event loop runs between this call and the check, so the callback has to be called from
  // within fetch itself.
  fetcher.fetch(1, QUrl("http://127.0.0.1:1/x"), dir.filePath("file/image1.jpg"), [&](const QString& e) { error = e; });
  EXPECT_TRUE(error.startsWith(QStringLiteral("Не удалось создать файл \"") + dir.filePath("file/image1.jpg") + "\". "))
      << error.toStdString();
}

TEST(Jpeg, DecodingErrorsCarryTheLibraryCode) {
  const std::string good = readAsset("about.jpg");
  EXPECT_EQ(decodeJpeg(QByteArray::fromStdString(good)).size(), QSize(90, 90));
  struct Row {
    const char* name;
    QByteArray data;
    int code;
  };
  // A cut-off picture is an error too, not a picture with a grey tail.
  const Row rows[] = {
      {"empty", QByteArray(), JERR_INPUT_EMPTY},
      {"not a jpeg", QByteArray("not a jpeg at all"), JERR_NO_SOI},
      {"first third", QByteArray::fromStdString(good.substr(0, good.size() / 3)), JWRN_JPEG_EOF},
      {"all but the end marker", QByteArray::fromStdString(good.substr(0, good.size() - 2)), JWRN_JPEG_EOF},
  };
  for (const Row& row : rows) {
    try {
      // Reaching the line after this call means nothing was thrown. ADD_FAILURE doesn't end the
      // test, so the remaining rows still run.
      decodeJpeg(row.data);
      ADD_FAILURE() << row.name << ": decoded";
    } catch (const EJpegError& e) {
      EXPECT_EQ(e.code(), row.code) << row.name;
      EXPECT_EQ(std::string(e.what()), "JPEG error #" + std::to_string(row.code)) << row.name;
    }
  }
}

TEST(Jpeg, OversizedPictureRefusedBeforeDecoding) {
  // A valid header claiming 60000 x 60000 pixels: SOI, SOF0, nothing else needed for the check.
  try {
    // The size fields hold EA60 twice, which is 60000 in decimal.
    decodeJpeg(QByteArray::fromHex("FFD8FFC0000B08EA60EA6001011100FFDA0008010100003F00FFD9"));
    ADD_FAILURE() << "no error";
  } catch (const EJpegError&) {
    // EJpegError has its own handler so that an error from the decoder can't pass for the size
    // refusal, which must come as another runtime_error with the dimensions in its text.
    ADD_FAILURE() << "decoded instead of refusing";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "картинка слишком велика (60000 x 60000)");
  }
}

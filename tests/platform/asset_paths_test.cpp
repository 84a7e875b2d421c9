/*
 * Checks the order in which an asset is looked up: beside the executable, then in share/kestrix
 * next to bin, and failing both the path beside the executable. Each test builds its own temporary
 * tree and passes its bin folder in, so the real program's location plays no part.
 */
#include "platform/asset_paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// A prefix with bin/ and share/kestrix/, as a build tree or an installed package lays them out.
class AssetTree {
 public:
  AssetTree() { QDir(m_root.path()).mkpath(QStringLiteral("bin")); }
  QString bin() const { return m_root.filePath(QStringLiteral("bin")); }
  // Creates an empty file with its parent folders, since the tests compare paths and do not read
  // contents. A failed open is reported but the path is still returned.
  QString add(const QString& relativeToRoot) {
    const QString path = m_root.filePath(relativeToRoot);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    return path;
  }

 private:
  QTemporaryDir m_root;
};

TEST(assetPath, BesideTheExecutableWinsOverTheInstalledFolder) {
  AssetTree tree;
  const QString beside = tree.add(QStringLiteral("bin/Music/167.wav"));
  tree.add(QStringLiteral("share/kestrix/Music/167.wav"));
  EXPECT_EQ(platform::assetPath(QStringLiteral("Music/167.wav"), tree.bin()), beside);
}

TEST(assetPath, InstalledFolderWhenNothingLiesBesideTheExecutable) {
  AssetTree tree;
  const QString installed = tree.add(QStringLiteral("share/kestrix/Music/167.wav"));
  // The expected path is cleaned because the lookup is compared in normalised form:
  // bin/../share/kestrix/avatars becomes share/kestrix/avatars under the root.
  EXPECT_EQ(platform::assetPath(QStringLiteral("Music/167.wav"), tree.bin()), QDir::cleanPath(installed));
  // Folders are found the same way (the local service's demo avatars).
  tree.add(QStringLiteral("share/kestrix/avatars/alice@kestrix.test.jpg"));
  EXPECT_EQ(platform::assetPath(QStringLiteral("avatars"), tree.bin()),
            QDir::cleanPath(tree.bin() + QStringLiteral("/../share/kestrix/avatars")));
}

// The result is a path to a file that does not exist, so getting a path back is no proof that the
// asset is there.
TEST(assetPath, MissingEverywhereNamesThePathBesideTheExecutable) {
  AssetTree tree;
  EXPECT_EQ(platform::assetPath(QStringLiteral("banner.jpg"), tree.bin()), tree.bin() + QStringLiteral("/banner.jpg"));
}

}  // namespace

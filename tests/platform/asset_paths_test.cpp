#include "platform/asset_paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// A prefix with bin/ and share/kestrix/, as a build tree or an installed package lays them out.
class AssetTree {
 public:
  AssetTree() { QDir(root_.path()).mkpath(QStringLiteral("bin")); }
  QString Bin() const { return root_.filePath(QStringLiteral("bin")); }
  QString Add(const QString& relativeToRoot) {
    const QString path = root_.filePath(relativeToRoot);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    return path;
  }

 private:
  QTemporaryDir root_;
};

TEST(AssetPath, BesideTheExecutableWinsOverTheInstalledFolder) {
  AssetTree tree;
  const QString beside = tree.Add(QStringLiteral("bin/Music/167.wav"));
  tree.Add(QStringLiteral("share/kestrix/Music/167.wav"));
  EXPECT_EQ(platform::AssetPath(QStringLiteral("Music/167.wav"), tree.Bin()), beside);
}

TEST(AssetPath, InstalledFolderWhenNothingLiesBesideTheExecutable) {
  AssetTree tree;
  const QString installed = tree.Add(QStringLiteral("share/kestrix/Music/167.wav"));
  EXPECT_EQ(platform::AssetPath(QStringLiteral("Music/167.wav"), tree.Bin()), QDir::cleanPath(installed));
  // Folders are found the same way (the local service's demo avatars).
  tree.Add(QStringLiteral("share/kestrix/avatars/alice@kestrix.test.jpg"));
  EXPECT_EQ(platform::AssetPath(QStringLiteral("avatars"), tree.Bin()),
            QDir::cleanPath(tree.Bin() + QStringLiteral("/../share/kestrix/avatars")));
}

TEST(AssetPath, MissingEverywhereNamesThePathBesideTheExecutable) {
  AssetTree tree;
  EXPECT_EQ(platform::AssetPath(QStringLiteral("banner.jpg"), tree.Bin()), tree.Bin() + QStringLiteral("/banner.jpg"));
}

}  // namespace

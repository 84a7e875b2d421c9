// One language: with Qt's Russian translations installed, Qt's own buttons speak Russian too.
#include "app/translations.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

TEST(Translations, QtButtonsComeFromQtsRussianTranslations) {
  QTranslator russian;
  ASSERT_TRUE(installQtRussian(russian)) << "Debian's qt6-translations-l10n is not installed";
  // The box is built with the translator already in place, so its standard buttons take their
  // captions from it.
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("t"), QStringLiteral("text"),
                  QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No);
  // text() returns a copy, so dropping the '&' mnemonic marks changes what is compared and not the
  // button.
  auto text = [&box](QMessageBox::StandardButton button) { return box.button(button)->text().remove(u'&'); };
  const QString ok = text(QMessageBox::Ok), cancel = text(QMessageBox::Cancel), yes = text(QMessageBox::Yes),
                no = text(QMessageBox::No);
  // Taken out before the checks, so later tests in this process do not see Russian captions; the
  // four strings are already copied.
  QCoreApplication::removeTranslator(&russian);

  EXPECT_EQ(ok, QStringLiteral("OK"));  // so Qt's Russian translation has it
  EXPECT_EQ(cancel, QStringLiteral("Отмена"));
  EXPECT_EQ(yes, QStringLiteral("Да"));
  EXPECT_EQ(no, QStringLiteral("Нет"));
}

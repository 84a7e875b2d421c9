// What a screen reader finds in the main window: every pane, button and label has a name in plain
// text, and the menus list a shortcut for each action.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QLabel>
#include <QMenuBar>
#include <QRegularExpression>

#include "tests/app/app_fixture.h"

using namespace apptest;

namespace {

bool looksLikeMarkup(const QString& text) { return text.contains(QRegularExpression(QStringLiteral("<[a-zA-Z/]"))); }

}  // namespace

// Mend: the panes, the add button and the pictures carry accessible names, in plain text.
TEST_F(AppTest, EveryPaneButtonAndLabelHasAPlainAccessibleName) {
  makeForm();
  m_form->show();
  QStringList unnamed;
  for (QWidget* widget : m_form->findChildren<QWidget*>()) {
    const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLabel*>(widget) ||
                         qobject_cast<QAbstractScrollArea*>(widget) || widget == &m_form->contacts() ||
                         widget == m_form->conversationPane();
    if (!control || !widget->isVisible()) continue;  // what a screen reader can reach
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    ASSERT_NE(face, nullptr);
    const QString name = face->text(QAccessible::Name);
    const QString description = face->text(QAccessible::Description);
    const QString who = widget->metaObject()->className() + QLatin1Char(' ') + widget->objectName() + QLatin1Char('/') +
                        (widget->parentWidget() ? widget->parentWidget()->objectName() : QString());
    if (name.trimmed().isEmpty() || name == QStringLiteral(".")) unnamed << who;
    EXPECT_FALSE(looksLikeMarkup(name)) << who.toStdString() << ": " << name.toStdString();
    EXPECT_FALSE(looksLikeMarkup(description)) << who.toStdString() << ": " << description.toStdString();
  }
  EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(QStringLiteral(", ")).toStdString();
  EXPECT_EQ(QAccessible::queryAccessibleInterface(m_form->contacts().addContactButton())->text(QAccessible::Name),
            QStringLiteral("Добавить контакт"));
}

// Every action of the main menu has a standard shortcut besides its underlined letter, so the menus
// work on a Latin keyboard layout too; the menus list them.
TEST_F(AppTest, EveryMenuActionHasAShortcut) {
  makeForm();
  for (QAction* action :
       {apptest::menuAction(*m_form, "N3"), apptest::menuAction(*m_form, "N2"), apptest::menuAction(*m_form, "N5"),
        apptest::menuAction(*m_form, "N6"), apptest::menuAction(*m_form, "InvisibleItem"),
        apptest::menuAction(*m_form, "N7"), apptest::menuAction(*m_form, "N9")})
    EXPECT_FALSE(action->shortcut().isEmpty()) << action->text().toStdString();
}

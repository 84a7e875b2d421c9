// The program speaks one language: its own texts are written in Russian, and the texts that Qt
// itself shows (the buttons of message boxes and input boxes, network and file errors) come from
// Qt's Russian translations, whatever the system's locale.
#pragma once

#include <QTranslator>

// Loads Qt's Russian translations and installs them in the application; false (and nothing
// installed) when they are not there. The translator must outlive every window.
bool installQtRussian(QTranslator& translator);

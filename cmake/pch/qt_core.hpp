// Added to the common precompiled header in the app core: the QtCore classes most of it uses.
#pragma once

#include <QDateTime>
#include <QDir>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

// Added to the common precompiled header in the app's widget code: the QtWidgets classes most
// pages use.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QWidget>

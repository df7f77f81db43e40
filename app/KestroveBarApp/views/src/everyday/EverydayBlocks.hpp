#pragma once
// The building blocks of other areas that the everyday pages place, made in one spot so each
// page reads as its layout.

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <string>

namespace KestroveViews::everyday {

enum class BigStyle { gold, plain, stop, destructive };

// The product mark at `points`, in the accent colour, not slashed.
QWidget* makeMark(int points, QWidget* parent);
QAbstractButton* makeBigButton(const QString& title, const std::string& symbolName, BigStyle style,
                               std::function<void()> action, QWidget* parent);
// The week picture: the "wrapped" animation, or its chart symbol and title when it is missing.
QWidget* makeWeekPicture(QWidget* parent);

}  // namespace KestroveViews::everyday

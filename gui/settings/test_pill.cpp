/*
 * Reserves room for a bold "Fail" while the label is still empty, measuring in bold because
 * showTestResult later sets that weight through the style sheet.
 */
#include "settings/test_pill.h"

#include <QFont>
#include <QFontMetrics>
#include <QLabel>

void sizeTestPill(QLabel *pill)
{
    QFont bold = pill->font();
    bold.setWeight(QFont::Bold);
    pill->setMinimumWidth(QFontMetrics(bold).horizontalAdvance(QStringLiteral("Fail")) + 8);
}

void showTestResult(QLabel *pill, bool passed)
{
    pill->setText(passed ? QStringLiteral("Pass") : QStringLiteral("Fail"));
    pill->setStyleSheet(QStringLiteral("font-weight: bold; color: %1")
                            .arg(passed ? QStringLiteral("green") : QStringLiteral("red")));
}

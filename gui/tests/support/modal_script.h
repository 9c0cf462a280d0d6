#ifndef SHELVIX_MODAL_SCRIPT_H
#define SHELVIX_MODAL_SCRIPT_H

// Answers the modal dialogs and menus that a test's window opens, one
// scripted step each, and records what each showed.

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QInputDialog>
#include <QList>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <functional>

// What a modal window showed when it opened.
struct Shown
{
    QString className;
    QString title;
    QString text;
    QString informative;
    QStringList buttons; // message boxes: sorted (the platform orders them); menus: in order
    QStringList items;   // QInputDialog: the list
    QPointer<QWidget> parent;
    QString parentClass; // kept: the parent may be gone by the time it is read
};

// Records every dialog and menu that opens and hands it to the next step of
// the script, from inside its event loop; without a step, dialogs are
// rejected and menus closed.
class ModalScript : public QObject
{
public:
    using Step = std::function<void(QWidget *)>;
    QList<Shown> shown;
    QList<Step> steps;

    ModalScript() { qApp->installEventFilter(this); }
    ~ModalScript() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        auto *dialog = qobject_cast<QDialog *>(watched);
        auto *menu = qobject_cast<QMenu *>(watched);
        if (!dialog && !menu)
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        Shown s;
        s.className = QString::fromLatin1(widget->metaObject()->className());
        s.title = widget->windowTitle();
        s.parent = widget->parentWidget();
        if (s.parent)
            s.parentClass = QString::fromLatin1(s.parent->metaObject()->className());
        if (auto *box = qobject_cast<QMessageBox *>(widget)) {
            s.text = box->text();
            s.informative = box->informativeText();
            for (QAbstractButton *b : box->buttons())
                s.buttons << b->text();
            s.buttons.sort();
        } else if (auto *input = qobject_cast<QInputDialog *>(widget)) {
            s.text = input->labelText();
            s.items = input->comboBoxItems();
        } else if (menu) {
            for (QAction *a : menu->actions())
                s.buttons << a->text();
        }
        shown.append(s);

        const Step step = steps.isEmpty() ? Step() : steps.takeFirst();
        QPointer<QWidget> target = widget;
        QTimer::singleShot(0, widget, [target, step, menu] {
            if (!target)
                return;
            if (step)
                step(target);
            else if (menu)
                target->close();
            else
                static_cast<QDialog *>(target.data())->reject();
        });
        return false;
    }
};

// Steps of a script.
inline ModalScript::Step clickButton(const QString &text)
{
    return [text](QWidget *w) {
        for (auto *b : w->findChildren<QAbstractButton *>()) {
            if (b->text() == text) {
                b->click();
                return;
            }
        }
        QFAIL(qPrintable(QStringLiteral("no button ") + text));
    };
}

inline ModalScript::Step clickStandard(QMessageBox::StandardButton which)
{
    return [which](QWidget *w) { static_cast<QMessageBox *>(w)->button(which)->click(); };
}

inline ModalScript::Step chooseMenuEntry(const QString &text)
{
    return [text](QWidget *w) {
        auto *menu = static_cast<QMenu *>(w);
        for (QAction *a : menu->actions()) {
            if (a->text() == text) {
                menu->setActiveAction(a);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        }
        menu->close();
    };
}

inline ModalScript::Step acceptInput(const QString &choice)
{
    return [choice](QWidget *w) {
        auto *input = static_cast<QInputDialog *>(w);
        input->setTextValue(choice);
        input->accept();
    };
}

#endif

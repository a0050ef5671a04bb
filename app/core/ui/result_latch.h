#pragma once

#include <QObject>
#include <QVariant>
#include <QCoro/QCoroTask>

// A one-shot result for awaiting "this page / sheet / dialog is done". The first
// fire() wins; later ones are ignored, so a close followed by a destroy resolves once.
// The latch belongs to the awaiting coroutine's frame: owners of the awaited thing
// hold it through a QPointer, so a latch that resumes late never dangles.
class ResultLatch : public QObject {
    Q_OBJECT
public:
    explicit ResultLatch(QObject *parent = nullptr) : QObject(parent) {}

    void fire(const QVariant &value = {});
    bool hasFired() const { return m_fired; }
    // Completes with the fired value; resumes from the event loop, never inside fire().
    QCoro::Task<QVariant> wait();

Q_SIGNALS:
    void fired(const QVariant &value);

private:
    bool m_fired = false;
    QVariant m_value;
};

#pragma once

#include <QWidget>

class QPlainTextEdit;

// The area around the whole app, the window's central widget, that bug reports
// capture. While it lives, a page that fails to build shows the error view in its
// place (PageNavigator::build).
class GlobalErrorBoundary : public QWidget {
    Q_OBJECT
public:
    explicit GlobalErrorBoundary(QWidget *child, QWidget *parent = nullptr);
    ~GlobalErrorBoundary() override;

    QWidget *child() const { return m_child; }

    // The error view for the details of one failure: copy, report, and back to the
    // navigator's first page; when the view stands inside that first page, the page's
    // Q_INVOKABLE rebuild() (if it has one) builds the failed part again.
    static QWidget *_buildErrorUI(const QString &details);

private:
    QWidget *m_child;
};

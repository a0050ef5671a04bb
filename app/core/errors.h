#pragma once

#include <QString>
#include <exception>
#include <string>

// One small hierarchy for failures that are meant to be thrown. Each carries the
// message text the user or the log sees; what() gives the same text in UTF-8.
class AppError : public std::exception {
public:
    explicit AppError(QString message);
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.c_str(); }
    // The text a screen shows for a raised failure: "Exception: " + message.
    QString displayText() const { return QStringLiteral("Exception: ") + m_message; }

private:
    QString m_message;
    std::string m_utf8;
};

// A value had another type than the reader required.
class TypeFailure : public AppError { using AppError::AppError; };
// Malformed input: corrupt file, garbage from a peer, a bad argument.
class FormatError : public AppError { using AppError::AppError; };
// An operation that is not valid in the current state.
class StateError : public AppError { using AppError::AppError; };
// A request or wait ran out of time.
class TimeoutError : public AppError { using AppError::AppError; };
// Transport or protocol failure talking to a peer; status is the HTTP status or 0.
class NetworkError : public AppError {
public:
    NetworkError(QString message, int status = 0) : AppError(std::move(message)), m_status(status) {}
    int status() const noexcept { return m_status; }

private:
    int m_status;
};
// A service that needs build settings that were not given.
class NotConfiguredError : public AppError { using AppError::AppError; };
// A platform facility with nothing behind it on this machine; worded like the
// engine's missing-handler error so callers treat it the same way.
class MissingPluginException : public AppError {
public:
    MissingPluginException(const QString &method, const QString &channel);
};

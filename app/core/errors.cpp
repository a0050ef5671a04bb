#include "core/errors.h"

AppError::AppError(QString message) : m_message(std::move(message)), m_utf8(m_message.toStdString()) {}

MissingPluginException::MissingPluginException(const QString &method, const QString &channel)
    : AppError(QStringLiteral("MissingPluginException(No implementation found for method %1 on channel %2)")
                   .arg(method, channel))
{
}

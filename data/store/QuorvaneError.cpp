/*
 * Keeps the message as given and, converted to UTF-8, for what().
 */
#include "data/store/QuorvaneError.h"

QuorvaneError::QuorvaneError(const QString &message)
    : std::runtime_error(message.toStdString()), m_message(message)
{}

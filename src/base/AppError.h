#pragma once
// Every failure in the program is an AppError: a number with a stable meaning and
// a description for the user and the error log.
#include <QString>
#include <cstdint>
#include <exception>

struct AppError : std::exception {
    int32_t number = 0;
    QString description;

    AppError() = default;
    AppError(int32_t n, QString d) : number(n), description(std::move(d)) {}
    const char* what() const noexcept override
    {
        thread_local QByteArray text;
        text = description.toUtf8();
        return text.constData();
    }
};

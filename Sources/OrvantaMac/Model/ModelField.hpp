#pragma once

// Stored fields of the model objects. Each field is a property with a getter named after it, a setter and
// a change signal "<name>Changed" of its own, so that a view redraws only what it shows.
//
// OV_MODEL_FIELD: a write of an equal value stores nothing and notifies nobody, so repeated pulls and
// repeated link messages redraw nothing while nothing changed.
// OV_MODEL_FIELD_EVERY_WRITE: every write notifies; for object references and the lists whose rows are
// compared by their writers, if at all.
//
// The setter's access follows the field: public for fields views write, private for the model's own.
// A type with a comma in it needs an alias first (the macro would split it).

#include <QObject>

#include <utility>

#define OV_MODEL_FIELD_COMMON(Type, name, setter, access, ...)                                               \
    Q_PROPERTY(Type name READ name NOTIFY name##Changed)                                                     \
public:                                                                                                      \
    const Type& name() const noexcept {                                                                      \
        return name##_;                                                                                      \
    }                                                                                                        \
Q_SIGNALS:                                                                                                   \
    void name##Changed();                                                                                    \
                                                                                                             \
private:                                                                                                     \
    Type name##_ = __VA_ARGS__;                                                                              \
    access:

#define OV_MODEL_FIELD(Type, name, setter, access, ...)                                                      \
    OV_MODEL_FIELD_COMMON(Type, name, setter, access, __VA_ARGS__)                                           \
    void setter(Type value) {                                                                                \
        if (name##_ == value) return;                                                                        \
        name##_ = std::move(value);                                                                          \
        Q_EMIT name##Changed();                                                                              \
    }                                                                                                        \
                                                                                                             \
private:

#define OV_MODEL_FIELD_EVERY_WRITE(Type, name, setter, access, ...)                                          \
    OV_MODEL_FIELD_COMMON(Type, name, setter, access, __VA_ARGS__)                                           \
    void setter(Type value) {                                                                                \
        name##_ = std::move(value);                                                                          \
        Q_EMIT name##Changed();                                                                              \
    }                                                                                                        \
                                                                                                             \
private:

// A field set once at construction and never replaced: a property without a change signal.
#define OV_MODEL_CONSTANT(Type, name)                                                                        \
    Q_PROPERTY(Type name READ name CONSTANT)                                                                 \
public:                                                                                                      \
    Type name() const noexcept {                                                                             \
        return name##_;                                                                                      \
    }                                                                                                        \
                                                                                                             \
private:

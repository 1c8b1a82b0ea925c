#pragma once

#include <QObject>
#include <QString>

#include <typeinfo>

#include "shell/AppModel.h"

namespace kova {

// What the user made on a screen and must find again after a visit to another one. The root view
// destroys the shown screen, and the controller it made, whenever another section is chosen; a
// controller that holds such work in `KeptWork<T>::of(model)` rather than in fields of its own
// finds it on the next visit as the user left it.
//
// Design: main thread only. One T per model, made with T's defaults on the first call and
// destroyed with the model, as a child of it: T holds plain values that never reach back into
// the model or a screen.
template <typename T>
class KeptWork final : public QObject {
public:
    static T& of(AppModel& model) {
        const QString name = QString::fromLatin1(typeid(T).name());
        if (auto* kept = dynamic_cast<KeptWork*>(model.findChild<QObject*>(name, Qt::FindDirectChildrenOnly)))
            return kept->value_;
        return (new KeptWork(model, name))->value_;
    }

private:
    KeptWork(AppModel& model, const QString& name) : QObject(&model) { setObjectName(name); }

    T value_{};
};

}  // namespace kova

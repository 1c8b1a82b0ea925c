#include "design/PaintedRowAccessibility.h"

#include "design/ControlAccessibility.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QItemSelectionModel>
#include <QPointer>

#include <map>
#include <optional>

namespace kova {

namespace {

PaintedRows* paintedRows(QAbstractItemView* view) { return view ? dynamic_cast<PaintedRows*>(view) : nullptr; }

QRect onScreen(QAbstractItemView* view, const QRect& inViewport) {
    return QRect(view->viewport()->mapToGlobal(inViewport.topLeft()), inViewport.size());
}

// One painted element of a row, read afresh from the view on every question.
class ElementAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    ElementAccessible(QAbstractItemView* view, QAccessibleInterface* row, int rowIndex, int index)
        : view_(view), row_(row), rowIndex_(rowIndex), index_(index) {}

    bool isValid() const override { return element().has_value(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return row_; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        const auto e = element();
        if (!e) return {};
        // A screen reader on Linux hears the name and the description only: a cell reads as what
        // it shows, described by its column; a button keeps its name, described by its value.
        const bool cell = !e->button && !e->value.isEmpty();
        switch (t) {
            case QAccessible::Name: return cell ? e->value : e->label;
            case QAccessible::Value: return e->value;
            case QAccessible::Help: return e->help;
            case QAccessible::Description:
                if (cell) return describedValue(e->label, e->help == e->value ? QString() : e->help);
                return describedValue(e->value, e->help == e->label ? QString() : e->help);
            default: return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        const auto e = element();
        return e && view_ ? onScreen(view_, e->rect) : QRect();
    }
    QAccessible::Role role() const override {
        const auto e = element();
        return e && e->button ? QAccessible::Button : QAccessible::StaticText;
    }
    QAccessible::State state() const override {
        QAccessible::State st;
        const auto e = element();
        if (!e) {
            st.invalid = true;
            return st;
        }
        st.disabled = !e->enabled;
        return st;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override {
        const auto e = element();
        return e && e->button && e->enabled ? QStringList{pressAction()} : QStringList{};
    }
    void doAction(const QString& name) override {
        const auto e = element();
        if (e && e->button && e->enabled && name == pressAction() && e->press) e->press();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    std::optional<PaintedElement> element() const {
        PaintedRows* rows = paintedRows(view_);
        if (rows == nullptr || view_->model() == nullptr || rowIndex_ >= view_->model()->rowCount()) return std::nullopt;
        std::vector<PaintedElement> elements = rows->accessibleElements(rowIndex_);
        if (index_ >= static_cast<int>(elements.size())) return std::nullopt;
        return std::move(elements[static_cast<std::size_t>(index_)]);
    }

    QPointer<QAbstractItemView> view_;
    QAccessibleInterface* row_;
    int rowIndex_;
    int index_;
};

// One row of the view: selected and focused as the view's row, its painted elements as children.
class RowAccessible : public QAccessibleInterface {
public:
    RowAccessible(QAbstractItemView* view, int row) : view_(view), row_(row) {}
    ~RowAccessible() override {
        for (const auto& [index, id] : children_) QAccessible::deleteAccessibleInterface(id);
    }

    bool isValid() const override { return view_ && view_->model() && row_ < view_->model()->rowCount(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i)
            if (QAccessibleInterface* c = child(i); c->rect().contains(x, y)) return c;
        return nullptr;
    }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view_.data()); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        auto found = children_.find(index);
        if (found == children_.end())
            found = children_
                        .emplace(index, QAccessible::registerAccessibleInterface(new ElementAccessible(
                                            view_, const_cast<RowAccessible*>(this), row_, index)))
                        .first;
        return QAccessible::accessibleInterface(found->second);
    }
    int childCount() const override {
        PaintedRows* rows = paintedRows(view_);
        return rows && isValid() ? static_cast<int>(rows->accessibleElements(row_).size()) : 0;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (const auto& [index, id] : children_)
            if (QAccessible::accessibleInterface(id) == child) return index;
        return -1;
    }
    QString text(QAccessible::Text t) const override {
        PaintedRows* rows = paintedRows(view_);
        return t == QAccessible::Name && rows && isValid() ? rows->accessibleRowName(row_) : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override { return isValid() ? onScreen(view_, view_->visualRect(index())) : QRect(); }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State st;
        if (!isValid()) {
            st.invalid = true;
            return st;
        }
        st.selectable = true;
        st.focusable = true;
        st.selected = view_->selectionModel() && view_->selectionModel()->isSelected(index());
        st.focused = view_->hasFocus() && view_->currentIndex() == index();
        return st;
    }

private:
    QModelIndex index() const { return view_->model()->index(row_, 0); }

    QPointer<QAbstractItemView> view_;
    int row_;
    mutable std::map<int, QAccessible::Id> children_;
};

// The view: the widget's element with one child per row, each made when first asked for.
class PaintedRowsAccessible : public QAccessibleWidget {
public:
    explicit PaintedRowsAccessible(QAbstractItemView* view) : QAccessibleWidget(view, QAccessible::List) {}
    ~PaintedRowsAccessible() override {
        for (const auto& [row, id] : rows_) QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return view() && view()->model() ? view()->model()->rowCount() : 0; }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        auto found = rows_.find(index);
        if (found == rows_.end())
            found = rows_.emplace(index, QAccessible::registerAccessibleInterface(new RowAccessible(view(), index))).first;
        return QAccessible::accessibleInterface(found->second);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (const auto& [row, id] : rows_)
            if (QAccessible::accessibleInterface(id) == child) return row;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        if (!view()) return nullptr;
        const QModelIndex at = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
        return at.isValid() ? child(at.row()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        if (!view() || !view()->currentIndex().isValid()) return nullptr;
        return child(view()->currentIndex().row());
    }

private:
    QAbstractItemView* view() const { return qobject_cast<QAbstractItemView*>(widget()); }

    mutable std::map<int, QAccessible::Id> rows_;
};

QAccessibleInterface* factory(const QString&, QObject* object) {
    auto* view = qobject_cast<QAbstractItemView*>(object);
    if (PaintedRows* rows = paintedRows(view); rows == nullptr || !rows->paintsRowControls()) return nullptr;
    return new PaintedRowsAccessible(view);
}

}  // namespace

void makePaintedRowsAccessible(QAbstractItemView& view) {
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
    // Qt made the view's element as soon as its name was set, before it was a whole PaintedRows:
    // dropped, the next question makes the one that reads the painted rows.
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&view);
    if (element != nullptr && dynamic_cast<PaintedRowsAccessible*>(element) == nullptr)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(element));
}

}  // namespace kova

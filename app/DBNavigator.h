#pragma once

#include <QPointer>
#include <QWidget>
#include <array>

#include "app/PackingTableModel.h"

class QToolButton;

namespace kelvara {

// The data navigator: ten buttons acting on the current packing table, enabled with its state.
class DBNavigator : public QWidget {
    Q_OBJECT
public:
    enum Button { First, Prior, Next, Last, Insert, Delete, Edit, Post, Cancel, Refresh };
    static constexpr int kButtonCount = 10;

    explicit DBNavigator(QWidget* parent = nullptr);

    void setDataSource(PackingTableModel* source);
    QToolButton* button(Button which) const { return buttons_[which]; }

private:
    void click(Button which);
    void scheduleUpdate();
    void updateButtons();

    // Null once the window releases its data source ahead of its controls.
    QPointer<PackingTableModel> source_;
    std::array<QToolButton*, kButtonCount> buttons_{};
    bool updateScheduled_ = false;
};

}  // namespace kelvara

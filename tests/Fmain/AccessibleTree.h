// The accessibility tree of a real window as assistive technology walks it.
#pragma once

#include <QAccessible>
#include <QWidget>

#include <string>
#include <vector>

// A node of the tree, where the test found it.
struct TNode {
    QAccessibleInterface* Interface;
    std::string Path;  // the roles and names from the window down
};

// Every node below `root` that is shown, depth first.
inline void Walk(QAccessibleInterface* root, const std::string& path, std::vector<TNode>& nodes) {
    for (int i = 0; i < root->childCount(); ++i) {
        QAccessibleInterface* child = root->child(i);
        if (child == nullptr || child->state().invisible) continue;
        const std::string here = path + " / " + std::to_string(child->role()) + " '" +
                                 child->text(QAccessible::Name).toStdString() + "'";
        nodes.push_back({child, here});
        Walk(child, here, nodes);
    }
}

inline std::vector<TNode> ShownNodes(QWidget* window) {
    std::vector<TNode> nodes;
    Walk(QAccessible::queryAccessibleInterface(window), "window", nodes);
    return nodes;
}

// The shown nodes of `window` that take the focus and have no name.
inline std::vector<std::string> UnnamedFocusable(QWidget* window) {
    std::vector<std::string> unnamed;
    for (const TNode& node : ShownNodes(window)) {
        if (node.Interface->state().focusable &&
            node.Interface->text(QAccessible::Name).trimmed().isEmpty()) {
            unnamed.push_back(node.Path);
        }
    }
    return unnamed;
}

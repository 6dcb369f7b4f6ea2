#pragma once
// The main window's own pictures, drawn at run time so the program ships no image files.
#include <QIcon>

namespace MainIcons {
enum class Picture {
    GetMail, NewMessage, Reply, Forward, Delete, Print, SelectAccounts, FreshMail, // toolbar
    NewMailWindow, NormalWindow,                                                  // window icons
    Unread, Read, Flagged,                                                         // message list
    AccountFolder, Folder, Trash,                                                  // folder tree
};
QIcon icon(Picture p);
} // namespace MainIcons

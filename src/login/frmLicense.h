#pragma once
#include "app/Forms.h"

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

// The licence agreement, shown once per installation until it is accepted.
class frmLicense : public QDialog, public FormBase {
    Q_OBJECT
public:
    frmLicense();

    // The agreement as shown: each item of license.txt on a line of its own, after CR LF.
    static QString ReadLicenseText(const QString& path);
    QString text() const { return text_; }

    QPlainTextEdit* Text1;
    QPushButton* cmdAccept;
    QPushButton* cmdDoNotAccept;

    void Form_Load() override;
    void cmdAccept_Click();
    void cmdDoNotAccept_Click();

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    QString text_;
};

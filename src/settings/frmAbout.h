#pragma once
#include "app/Forms.h"

#include <QDialog>

class QLabel;
class QPushButton;

// The about box: name, edition and version, a support message through the compose
// window and the program's web page. Modeless, one instance.
class frmAbout : public QDialog, public FormBase {
    Q_OBJECT
public:
    frmAbout();

    QLabel* Picture1;
    QLabel* Label1;
    QLabel* Label4;
    QLabel* lblVersion;
    QLabel* Label2;
    QLabel* lblTechSupport;
    QPushButton* cmdEmailQuillet;
    QLabel* lblUpdates;
    QPushButton* Command1;
    QPushButton* cmdOK;

    void Form_Load() override;
    void cmdEmailQuillet_Click();
    void Command1_Click();
    void cmdOK_Click();

public slots:
    void reject() override; // Esc closes it as OK does
};

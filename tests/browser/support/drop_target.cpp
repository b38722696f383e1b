// Another program that takes file drops, for the X tests: a window titled
// "Drop Target" that accepts a copy and writes the text/uri-list it reads
// at the drop (as Qt programs read it, giving up after Qt's few seconds) to
// the file named by its argument, followed by a line "end". Like programs
// that look at what a drag offers before it is dropped, it also reads the
// list at every move over it.
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QWidget>

namespace {

class DropTarget : public QWidget {
public:
    explicit DropTarget(const QString &report) : m_report(report)
    {
        setAcceptDrops(true);
        setWindowTitle(QStringLiteral("Drop Target"));
    }

protected:
    void dragEnterEvent(QDragEnterEvent *event) override { Accept(event); }
    void dragMoveEvent(QDragMoveEvent *event) override
    {
        event->mimeData()->data(QStringLiteral("text/uri-list"));
        Accept(event);
    }
    void dropEvent(QDropEvent *event) override
    {
        const QByteArray list = event->mimeData()->data(QStringLiteral("text/uri-list"));
        QFile report(m_report);
        if (report.open(QIODevice::WriteOnly | QIODevice::Append))
            report.write(list + "\nend\n");
        Accept(event);
    }

private:
    static void Accept(QDropEvent *event)
    {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }

    QString m_report;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    DropTarget window(QString::fromLocal8Bit(argv[1]));
    window.setGeometry(900, 500, 240, 240);
    window.show();
    return app.exec();
}

// A stand-in for the desktop's notification service: owns
// org.freedesktop.Notifications on the session bus given by
// DBUS_SESSION_BUS_ADDRESS and writes every call, one JSON object a line, to
// the file named by its first argument. Its capabilities are the further
// arguments ("body", "body-markup", "actions" when none are given). It
// answers like a real service but shows nothing; tests send ActionInvoked
// themselves.
//
//   fake_notifications calls.jsonl [capability...]

#include <cstdio>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace {

// Its public slots are the D-Bus methods: main registers the object with ExportAllSlots, and Qt
// derives each method's name and signature from the slot. Renaming a slot or changing its
// parameter types or their order therefore changes what clients can call. Each call except
// GetServerInformation is logged through write().
class FakeService final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    FakeService(QString log_path, QStringList capabilities)
        : log_(std::move(log_path)), capabilities_(std::move(capabilities))
    {
    }

public Q_SLOTS:
    QStringList GetCapabilities()
    {
        write(QJsonObject{{QStringLiteral("call"), QStringLiteral("GetCapabilities")}});
        return capabilities_;
    }

    // The parameters map to the D-Bus signature susssasa{sv}i, and the returned uint is the
    // notification's id.
    uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expire_timeout)
    {
        // Ids start at 1, as last_id_ is raised before use. replaces_id is only logged and does
        // not affect the id returned.
        const uint id = ++last_id_;
        // JSON values take no unsigned integers, so ids go in as qint64, which holds every uint
        // exactly.
        write(QJsonObject{
            {QStringLiteral("call"), QStringLiteral("Notify")},
            {QStringLiteral("id"), static_cast<qint64>(id)},
            {QStringLiteral("app_name"), app_name},
            {QStringLiteral("replaces_id"), static_cast<qint64>(replaces_id)},
            {QStringLiteral("app_icon"), app_icon},
            {QStringLiteral("summary"), summary},
            {QStringLiteral("body"), body},
            {QStringLiteral("actions"), QJsonArray::fromStringList(actions)},
            {QStringLiteral("hints"), QJsonObject::fromVariantMap(hints)},
            {QStringLiteral("expire_timeout"), expire_timeout},
        });
        return id;
    }

    // Only logs the call; no signal follows.
    void CloseNotification(uint id)
    {
        write(QJsonObject{{QStringLiteral("call"), QStringLiteral("CloseNotification")},
                          {QStringLiteral("id"), static_cast<qint64>(id)}});
    }

    // Qt sends the return value first and the reference parameters after it, so the reply is name,
    // vendor, version, spec_version.
    QString GetServerInformation(QString& vendor, QString& version, QString& spec_version)
    {
        vendor = QStringLiteral("Orvella tests");
        version = QStringLiteral("1");
        spec_version = QStringLiteral("1.2");
        return QStringLiteral("fake_notifications");
    }

private:
    void write(const QJsonObject& line)
    {
        // Opened and closed for each line, so the text is in the file before the slot returns and
        // the reply goes out. A client that has its answer can thus count on finding the call
        // logged.
        QFile file(log_);
        if (file.open(QIODevice::Append)) {
            // Compact output has no line breaks, and those inside a text are escaped, which keeps
            // one object to a line.
            file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
        }
    }

    QString log_;
    QStringList capabilities_;
    uint last_id_ = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    // The first argument is the program's own name, so a log path makes the size at least 2.
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: fake_notifications calls.jsonl [capability...]\n");
        return 2;
    }
    // With "calls.jsonl actions" this leaves {"actions"}; with the log path alone it is empty and
    // the defaults apply.
    QStringList capabilities = arguments.mid(2);
    if (capabilities.isEmpty()) {
        capabilities = {QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("actions")};
    }
    FakeService service(arguments.at(1), capabilities);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "fake_notifications: no session bus\n");
        return 1;
    }
    // The object is registered before the name is claimed, so whoever waits for the name, as
    // NotificationService does, finds an object that answers.
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                            QDBusConnection::ExportAllSlots)) {
        std::fprintf(stderr, "fake_notifications: cannot register the object\n");
        return 1;
    }
    if (!bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "fake_notifications: the name is taken\n");
        return 1;
    }
    // Calls are delivered by this event loop, which runs until the process is ended from outside.
    return QCoreApplication::exec();
}

#include "fake_notifications.moc"

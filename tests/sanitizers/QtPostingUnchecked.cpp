// Linked into the test programs of the ThreadSanitizer build only. Qt's posting of an event to
// another thread's queue (a queued call, QCoreApplication::postEvent) appends it to that thread's
// posted-event list under Qt's own futex-based lock, which the sanitizer cannot see in an
// uninstrumented Qt: it reports the list's growth and the append's memmove, made by a function of
// Qt's without an exported name, as races between the posting thread and the receiving one. No
// suppression can name that function, and one naming Qt's library would also hide every race of
// the project's own code one of whose accesses Qt makes (tests/sanitizers/QtCopyRace.cpp). So
// the accesses Qt makes inside its posting functions, called from this program's code, are left
// unchecked while the call lasts, and nothing else: a queued call runs no handler of the program,
// and a call that runs one at once (a direct connection) is checked as before. A queued call by
// name copies its arguments inside that call, by their own copy constructors, which may be the
// program's: each argument is copied once more just before it, checked, from the same object on
// the same thread (tests/sanitizers/QueuedArgumentRace.cpp is reported so).
#include <QByteArray>
#include <QCoreApplication>
#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaType>
#include <dlfcn.h>

extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();

namespace {

template <typename Function> Function Real(const char* name)
{
    return reinterpret_cast<Function>(dlvsym(RTLD_NEXT, name, "Qt_6"));
}

struct Unchecked {
    explicit Unchecked(bool on) : on(on)
    {
        if (on)
            __tsan_ignore_thread_begin();
    }
    ~Unchecked()
    {
        if (on)
            __tsan_ignore_thread_end();
    }
    Unchecked(const Unchecked&) = delete;
    Unchecked& operator=(const Unchecked&) = delete;
    bool on;
};

// Copies each argument of a queued call by the type the called method takes, as Qt does, or by
// the argument's name when no method has them all (then Qt refuses the call).
void CopyChecked(QObject* object, const char* member, const QGenericArgument* const* arguments)
{
    QByteArray signature(member);
    signature += '(';
    int count = 0;
    for (; count < 10 && arguments[count]->name(); ++count) {
        if (count > 0)
            signature += ',';
        signature += arguments[count]->name();
    }
    signature += ')';
    const QMetaObject* meta = object ? object->metaObject() : nullptr;
    const int index =
        meta ? meta->indexOfMethod(QMetaObject::normalizedSignature(signature.constData()).constData()) : -1;
    for (int i = 0; i < count; ++i) {
        const QMetaType type = index >= 0
                                   ? meta->method(index).parameterMetaType(i)
                                   : QMetaType::fromName(QMetaObject::normalizedType(arguments[i]->name()));
        if (!type.isValid() || !arguments[i]->data())
            continue;
        if (void* copy = type.create(arguments[i]->data()))
            type.destroy(copy);
    }
}

} // namespace

bool QMetaObject::invokeMethod(QObject* object, const char* member, Qt::ConnectionType type,
                               QGenericReturnArgument ret, QGenericArgument a0, QGenericArgument a1,
                               QGenericArgument a2, QGenericArgument a3, QGenericArgument a4,
                               QGenericArgument a5, QGenericArgument a6, QGenericArgument a7,
                               QGenericArgument a8, QGenericArgument a9)
{
    using Function =
        bool (*)(QObject*, const char*, Qt::ConnectionType, QGenericReturnArgument, QGenericArgument,
                 QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument,
                 QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument);
    static const Function real =
        Real<Function>("_ZN11QMetaObject12invokeMethodEP7QObjectPKcN2Qt14ConnectionTypeE22"
                       "QGenericReturnArgument16QGenericArgumentS7_S7_S7_S7_S7_S7_S7_S7_S7_");
    const bool queued = type == Qt::QueuedConnection;
    if (queued) {
        const QGenericArgument* const arguments[] = {&a0, &a1, &a2, &a3, &a4, &a5, &a6, &a7, &a8, &a9};
        CopyChecked(object, member, arguments);
    }
    const Unchecked unchecked(queued);
    return real(object, member, type, ret, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
}

bool QMetaObject::invokeMethodImpl(QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type,
                                   void* ret)
{
    using Function = bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*);
    static const Function real = Real<Function>(
        "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
    const Unchecked unchecked(type == Qt::QueuedConnection);
    return real(object, slot, type, ret);
}

void QCoreApplication::postEvent(QObject* receiver, QEvent* event, int priority)
{
    using Function = void (*)(QObject*, QEvent*, int);
    static const Function real = Real<Function>("_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
    const Unchecked unchecked(true);
    real(receiver, event, priority);
}

// Owners of the system's and the libraries' handles: one template over a small traits type per
// kind of handle. An owner closes what it holds exactly once, when it goes out of scope, is reset
// or is assigned another owner. Closing keeps the thread's last-error code as it was, so that a
// caller may log GetLastError() of a failed call after an owner closed its handle.
//
// Traits supply:
//   typedef ... Type;               the handle's type
//   static Type Invalid();          the value an empty owner holds
//   static bool IsValid(Type);      whether a value is something to close
//   static void Close(Type);        the release of a valid value
//   static const bool kArrow;       whether the owner offers operator-> (objects with methods)
#pragma once

#include <windows.h>
#include <oleauto.h>
#include <setupapi.h>
#include <winsvc.h>

#include <type_traits>

#include "tools/IGlobalTools.h"

template <class Traits>
class UniqueHandle {
public:
    typedef typename Traits::Type Type;

    UniqueHandle() noexcept : m_value(Traits::Invalid()) {}
    explicit UniqueHandle(Type value) noexcept : m_value(value) {}
    ~UniqueHandle() { CloseValue(m_value); }

    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    UniqueHandle(UniqueHandle&& other) noexcept : m_value(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }

    Type get() const noexcept { return m_value; }

    // Gives up ownership: the caller closes the value; the owner is empty afterwards.
    Type release() noexcept
    {
        Type value = m_value;
        m_value = Traits::Invalid();
        return value;
    }

    // Takes the new value first, then closes the old one (unless it is the same value).
    void reset(Type value = Traits::Invalid()) noexcept
    {
        Type old = m_value;
        m_value = value;
        if (old != value)
            CloseValue(old);
    }

    // The address of the held value for a call that fills it in; what was held is closed first.
    Type* put() noexcept
    {
        reset();
        return &m_value;
    }

    explicit operator bool() const noexcept { return Traits::IsValid(m_value); }

    template <class T = Traits, typename std::enable_if<T::kArrow, int>::type = 0>
    Type operator->() const noexcept
    {
        return m_value;
    }

private:
    static void CloseValue(Type value) noexcept
    {
        if (!Traits::IsValid(value))
            return;
        const DWORD savedError = GetLastError();
        Traits::Close(value);
        SetLastError(savedError);
    }

    Type m_value;
};

namespace UniqueHandleTraits {

// Traits of handles whose empty value is null.
template <class T>
struct NullEmpty {
    typedef T Type;
    static Type Invalid() noexcept { return nullptr; }
    static bool IsValid(Type value) noexcept { return value != nullptr; }
    static const bool kArrow = false;
};

// Traits of handles whose empty value is INVALID_HANDLE_VALUE. Null is never such a handle
// either: an owner given null holds nothing to close.
template <class T>
struct InvalidValueEmpty {
    typedef T Type;
    static Type Invalid() noexcept { return reinterpret_cast<Type>(INVALID_HANDLE_VALUE); }
    static bool IsValid(Type value) noexcept { return value != Invalid() && value != nullptr; }
    static const bool kArrow = false;
};

struct Kernel : NullEmpty<HANDLE> {
    static void Close(Type value) noexcept { CloseHandle(value); }
};

struct File : InvalidValueEmpty<HANDLE> {
    static void Close(Type value) noexcept { CloseHandle(value); }
};

struct RegKey : NullEmpty<HKEY> {
    static void Close(Type value) noexcept { RegCloseKey(value); }
};

struct Find : InvalidValueEmpty<HANDLE> {
    static void Close(Type value) noexcept { FindClose(value); }
};

struct DevInfo : InvalidValueEmpty<HDEVINFO> {
    static void Close(Type value) noexcept { SetupDiDestroyDeviceInfoList(value); }
};

struct Service : NullEmpty<SC_HANDLE> {
    static void Close(Type value) noexcept { CloseServiceHandle(value); }
};

struct Bstr : NullEmpty<BSTR> {
    static void Close(Type value) noexcept { SysFreeString(value); }
};

struct SafeArray : NullEmpty<SAFEARRAY*> {
    static void Close(Type value) noexcept { SafeArrayDestroy(value); }
};

// Memory that a system function allocated for its caller with LocalAlloc (a security descriptor
// or a SID in text form).
struct LocalMemory : NullEmpty<HLOCAL> {
    static void Close(Type value) noexcept { LocalFree(value); }
};

// A COM interface pointer: the owner holds one reference.
template <class Interface>
struct Com : NullEmpty<Interface*> {
    static void Close(Interface* value) noexcept { value->Release(); }
    static const bool kArrow = true;
};

// An object of the tools library (GetToolObject): given back through its Release.
template <class Object>
struct ToolObject : NullEmpty<Object*> {
    static void Close(Object* value) noexcept { value->Release(); }
    static const bool kArrow = true;
};

// A channel object of the tools library: CloseMbimChannel closes it (the MBIM channel also deletes
// itself there; the serial channel object is left to the process).
struct MbimChannel : NullEmpty<IGlobalTools::IMbimChannel*> {
    static void Close(Type value) noexcept { value->CloseMbimChannel(); }
    static const bool kArrow = true;
};

} // namespace UniqueHandleTraits

typedef UniqueHandle<UniqueHandleTraits::Kernel> UniqueKernelHandle;   // events, threads, tokens
typedef UniqueHandle<UniqueHandleTraits::File> UniqueFileHandle;       // CreateFile and the like
typedef UniqueHandle<UniqueHandleTraits::RegKey> UniqueRegKey;
typedef UniqueHandle<UniqueHandleTraits::Find> UniqueFindHandle;
typedef UniqueHandle<UniqueHandleTraits::DevInfo> UniqueDevInfoList;
typedef UniqueHandle<UniqueHandleTraits::Service> UniqueServiceHandle;
typedef UniqueHandle<UniqueHandleTraits::Bstr> UniqueBstr;
typedef UniqueHandle<UniqueHandleTraits::SafeArray> UniqueSafeArray;
typedef UniqueHandle<UniqueHandleTraits::LocalMemory> UniqueLocalMemory;

template <class Interface>
using UniqueComPtr = UniqueHandle<UniqueHandleTraits::Com<Interface>>;

template <class Object>
using UniqueToolObject = UniqueHandle<UniqueHandleTraits::ToolObject<Object>>;

typedef UniqueHandle<UniqueHandleTraits::MbimChannel> UniqueMbimChannel;

// A tools-library object from GetToolObject in its owner (UniqueToolObject<...> or
// UniqueMbimChannel); empty when the factory does not answer 1.
template <class Owner>
Owner AcquireToolObject(const GUID& iid)
{
    void* object = nullptr;
    if (GetToolObject(iid, &object) != 1)
        return Owner();
    return Owner(static_cast<typename Owner::Type>(object));
}

/*
 * Turns the exception being handled into an Outcome by rethrowing it and letting the first
 * matching handler choose the kind and the sentence shown.
 */
#include "Outcome.h"

#include <exception>
#include <new>

#include "FileError.h"
#include "LocalFiles.h"
#include "LocalIssue.h"
#include "nimbrel/NimbrelEngine.h"

Outcome Outcome::ofCurrentException() {
    try {
        // With no exception in flight, this bare rethrow ends the program through std::terminate.
        throw;
    } catch (const NimbrelEngine::ImageError& e) {
        return {Kind::image, QString::fromUtf8(e.what())};
    } catch (const LocalIssue& e) {
        return {Kind::image, e.description()};
    } catch (const FileError& e) {
        return {Kind::file, e.description()};
    } catch (const LocalFiles::Stopped&) {
        return {Kind::stopped, QStringLiteral("Stopped before finishing.")};
    } catch (const NimbrelEngine::Stopped&) {
        return {Kind::stopped, QStringLiteral("Stopped before finishing.")};
    } catch (const std::bad_alloc&) {
        return {Kind::memory, QStringLiteral("There is not enough memory to finish.")};
    } catch (const std::exception& e) {
        // Has to follow the handlers above: LocalIssue, LocalFiles::Stopped and bad_alloc derive
        // from std::exception and would otherwise be reported as internal.
        return {Kind::internal, QStringLiteral("Unexpected failure: %1.").arg(QString::fromUtf8(e.what()))};
    } catch (...) {
        return {Kind::internal, QStringLiteral("Unexpected failure.")};
    }
}

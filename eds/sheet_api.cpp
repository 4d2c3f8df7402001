// The C interface of the reader (tarnvik/data_sheet.h): a read data sheet
// behind an opaque handle, with the texts the records point to kept in it.
#include "tarnvik/data_sheet.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "eds/data_sheet.h"

struct EDS_Sheet {
    std::string file;
    std::optional<eds::DataSheet> sheet;
    std::vector<eds::Diagnostic> diagnostics[2]; // EDS_WARNING, EDS_ERROR
    std::vector<std::string> texts[2];           // their "file:line: problem"
    std::string comments;
};

namespace {

EDS_Sheet *made(eds::ReadResult result, std::string file) {
    auto *handle = new (std::nothrow) EDS_Sheet;
    if (!handle) return nullptr;
    try {
        handle->file = std::move(file);
        handle->diagnostics[EDS_WARNING] = std::move(result.warnings);
        handle->diagnostics[EDS_ERROR] = std::move(result.errors);
        for (unsigned kind : {EDS_WARNING, EDS_ERROR})
            for (const eds::Diagnostic &d : handle->diagnostics[kind]) handle->texts[kind].push_back(d.text());
        handle->sheet = std::move(result.sheet);
        if (handle->sheet)
            for (const std::string &line : handle->sheet->comments()) handle->comments += line + "\n";
    } catch (const std::bad_alloc &) {
        delete handle;
        return nullptr;
    }
    return handle;
}

const eds::Object *object_at(const EDS_Sheet *sheet, uint32_t object, uint32_t &code) {
    if (!sheet) {
        code = EDS_ERR_NULL;
        return nullptr;
    }
    if (!sheet->sheet) {
        code = EDS_ERR_NOT_READ;
        return nullptr;
    }
    if (object >= sheet->sheet->objects().size()) {
        code = EDS_ERR_POSITION;
        return nullptr;
    }
    return &sheet->sheet->objects()[object];
}

const eds::SubObject *entry_at(const EDS_Sheet *sheet, uint32_t object, uint32_t entry, uint32_t &code) {
    const eds::Object *o = object_at(sheet, object, code);
    if (!o) return nullptr;
    if (entry >= o->subs.size()) {
        code = EDS_ERR_POSITION;
        return nullptr;
    }
    return &o->subs[entry];
}

uint8_t kind_code(eds::TypeKind kind) {
    switch (kind) {
    case eds::TypeKind::boolean: return EDS_KIND_BOOLEAN;
    case eds::TypeKind::signed_integer: return EDS_KIND_SIGNED;
    case eds::TypeKind::unsigned_integer: return EDS_KIND_UNSIGNED;
    case eds::TypeKind::real: return EDS_KIND_REAL;
    case eds::TypeKind::visible_string: return EDS_KIND_VISIBLE_STRING;
    case eds::TypeKind::octet_string: return EDS_KIND_OCTET_STRING;
    case eds::TypeKind::unicode_string: return EDS_KIND_UNICODE_STRING;
    case eds::TypeKind::domain: return EDS_KIND_DOMAIN;
    }
    return EDS_KIND_DOMAIN;
}

const char *text_or_null(const std::optional<eds::Value> &v) { return v ? v->text().c_str() : nullptr; }

void copy_text(const std::string &text, char *into, uint32_t size) {
    if (!into || size == 0) return;
    const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    std::memcpy(into, text.data(), n);
    into[n] = '\0';
}

// Bytes out: the size always, the bytes when they fit.
uint32_t give_bytes(const std::vector<uint8_t> &bytes, uint8_t *buffer, uint32_t buffer_size, uint32_t *size) {
    *size = static_cast<uint32_t>(bytes.size());
    if (bytes.size() > buffer_size) return EDS_ERR_BUFFER;
    if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
    return EDS_OK;
}

} // namespace

extern "C" {

EDS_EXPORT EDS_Sheet *EDS_CALL EDS_ReadFile(const char *path) {
    if (!path) return nullptr;
    try {
        return made(eds::read_file(path), path);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

EDS_EXPORT EDS_Sheet *EDS_CALL EDS_ReadText(const char *text, uint32_t size, const char *file_name) {
    if (!text) return nullptr;
    try {
        const std::string name = file_name ? file_name : "text";
        return made(eds::read_text(std::string_view(text, size), name), name);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

EDS_EXPORT void EDS_CALL EDS_Free(EDS_Sheet *sheet) { delete sheet; }

EDS_EXPORT uint32_t EDS_CALL EDS_IsRead(const EDS_Sheet *sheet) { return sheet && sheet->sheet ? 1 : 0; }

EDS_EXPORT const char *EDS_CALL EDS_FileName(const EDS_Sheet *sheet) { return sheet ? sheet->file.c_str() : nullptr; }

EDS_EXPORT uint32_t EDS_CALL EDS_DiagnosticCount(const EDS_Sheet *sheet, uint32_t kind) {
    if (!sheet || kind > EDS_ERROR) return 0;
    return static_cast<uint32_t>(sheet->diagnostics[kind].size());
}

EDS_EXPORT uint32_t EDS_CALL EDS_Diagnostic(const EDS_Sheet *sheet, uint32_t kind, uint32_t position,
                                             EDS_DiagnosticInfo *info) {
    if (!sheet || !info) return EDS_ERR_NULL;
    if (kind > EDS_ERROR || position >= sheet->diagnostics[kind].size()) return EDS_ERR_POSITION;
    const eds::Diagnostic &d = sheet->diagnostics[kind][position];
    info->file = d.file.c_str();
    info->line = d.line;
    info->problem = d.problem.c_str();
    info->text = sheet->texts[kind][position].c_str();
    return EDS_OK;
}

EDS_EXPORT uint32_t EDS_CALL EDS_ObjectCount(const EDS_Sheet *sheet) {
    return sheet && sheet->sheet ? static_cast<uint32_t>(sheet->sheet->objects().size()) : 0;
}

EDS_EXPORT uint32_t EDS_CALL EDS_Object(const EDS_Sheet *sheet, uint32_t object, EDS_ObjectInfo *info) {
    uint32_t code = EDS_OK;
    const eds::Object *o = object_at(sheet, object, code);
    if (!o) return code;
    if (!info) return EDS_ERR_NULL;
    info->index = o->index;
    info->object_type = static_cast<uint8_t>(o->type);
    info->compact_sub_obj = o->compact_sub_obj;
    info->data_type = o->data_type;
    info->listed = o->listed ? 1 : 0;
    info->reserved = 0;
    info->obj_flags = o->obj_flags;
    info->entry_count = static_cast<uint32_t>(o->subs.size());
    info->line = o->line;
    info->name = o->name.c_str();
    info->list = o->list.c_str();
    info->object_type_name = eds::object_type_name(o->type).data(); // literals: NUL-ended
    return EDS_OK;
}

EDS_EXPORT uint32_t EDS_CALL EDS_Entry(const EDS_Sheet *sheet, uint32_t object, uint32_t entry, EDS_EntryInfo *info) {
    uint32_t code = EDS_OK;
    const eds::SubObject *e = entry_at(sheet, object, entry, code);
    if (!e) return code;
    if (!info) return EDS_ERR_NULL;
    info->index = e->index;
    info->sub = e->sub;
    info->access = static_cast<uint8_t>(e->access);
    info->data_type = e->type->code;
    info->type_kind = kind_code(e->type->kind);
    info->type_size = e->type->size;
    info->pdo_mapping = e->pdo_mapping ? 1 : 0;
    info->readable = eds::readable(e->access) ? 1 : 0;
    info->writable = eds::writable(e->access) ? 1 : 0;
    info->uses_node_id = (e->default_value && e->default_value->uses_node_id()) ||
                                 (e->parameter_value && e->parameter_value->uses_node_id())
                             ? 1
                             : 0;
    info->obj_flags = e->obj_flags;
    info->line = e->line;
    info->name = e->name.c_str();
    info->type_name = e->type->name.data(); // literals: NUL-ended
    info->access_name = eds::access_name(e->access).data();
    info->denotation = e->denotation.c_str();
    info->default_text = text_or_null(e->default_value);
    info->parameter_text = text_or_null(e->parameter_value);
    info->low_limit_text = text_or_null(e->low_limit);
    info->high_limit_text = text_or_null(e->high_limit);
    return EDS_OK;
}

EDS_EXPORT uint32_t EDS_CALL EDS_EntryValue(const EDS_Sheet *sheet, uint32_t object, uint32_t entry, uint32_t which,
                                             uint8_t node_id, uint8_t *buffer, uint32_t buffer_size, uint32_t *size) {
    uint32_t code = EDS_OK;
    const eds::SubObject *e = entry_at(sheet, object, entry, code);
    if (!e) return code;
    if (!size || (!buffer && buffer_size)) return EDS_ERR_NULL;
    try {
        if (which == EDS_VALUE_INITIAL) return give_bytes(e->initial_bytes(node_id), buffer, buffer_size, size);
        const std::optional<eds::Value> *values[] = {&e->default_value, &e->parameter_value, &e->low_limit,
                                                     &e->high_limit};
        if (which >= 4 || !*values[which]) return EDS_ERR_ABSENT;
        return give_bytes((*values[which])->bytes(node_id), buffer, buffer_size, size);
    } catch (const std::bad_alloc &) {
        return EDS_ERR_MEMORY;
    }
}

EDS_EXPORT uint32_t EDS_CALL EDS_EntryKeyCount(const EDS_Sheet *sheet, uint32_t object, uint32_t entry) {
    uint32_t code = EDS_OK;
    const eds::SubObject *e = entry_at(sheet, object, entry, code);
    return e ? static_cast<uint32_t>(e->other_keys.size()) : 0;
}

EDS_EXPORT uint32_t EDS_CALL EDS_EntryKey(const EDS_Sheet *sheet, uint32_t object, uint32_t entry, uint32_t key,
                                           const char **name, const char **value) {
    uint32_t code = EDS_OK;
    const eds::SubObject *e = entry_at(sheet, object, entry, code);
    if (!e) return code;
    if (!name || !value) return EDS_ERR_NULL;
    if (key >= e->other_keys.size()) return EDS_ERR_POSITION;
    *name = e->other_keys[key].first.c_str();
    *value = e->other_keys[key].second.c_str();
    return EDS_OK;
}

EDS_EXPORT uint32_t EDS_CALL EDS_Find(const EDS_Sheet *sheet, uint16_t index, uint8_t sub, uint32_t *object,
                                       uint32_t *entry) {
    if (!sheet || !object || !entry) return EDS_ERR_NULL;
    if (!sheet->sheet) return EDS_ERR_NOT_READ;
    const eds::Object *o = sheet->sheet->object(index);
    const eds::SubObject *e = o ? o->sub(sub) : nullptr;
    if (!e) return EDS_ERR_ABSENT;
    *object = static_cast<uint32_t>(o - sheet->sheet->objects().data());
    *entry = static_cast<uint32_t>(e - o->subs.data());
    return EDS_OK;
}

EDS_EXPORT uint32_t EDS_CALL EDS_Lookup(const EDS_Sheet *sheet, const char *reference, uint32_t *object,
                                         uint32_t *entry, char *problem, uint32_t problem_size) {
    if (!sheet || !reference || !object || !entry) return EDS_ERR_NULL;
    if (!sheet->sheet) return EDS_ERR_NOT_READ;
    try {
        std::string why;
        const auto found = sheet->sheet->lookup(reference, why);
        if (!found) {
            copy_text(why, problem, problem_size);
            return EDS_ERR_ABSENT;
        }
        *object = static_cast<uint32_t>(found->object - sheet->sheet->objects().data());
        *entry = found->entry ? static_cast<uint32_t>(found->entry - found->object->subs.data()) : EDS_WHOLE_OBJECT;
        return EDS_OK;
    } catch (const std::bad_alloc &) {
        return EDS_ERR_MEMORY;
    }
}

EDS_EXPORT const char *EDS_CALL EDS_Info(const EDS_Sheet *sheet, const char *section, const char *key) {
    if (!sheet || !sheet->sheet || !section || !key) return nullptr;
    const auto text = sheet->sheet->info(section, key);
    return text ? text->data() : nullptr; // a view of a whole std::string: NUL-ended
}

EDS_EXPORT uint32_t EDS_CALL EDS_InfoNumber(const EDS_Sheet *sheet, const char *section, const char *key,
                                             uint64_t *value) {
    if (!sheet || !section || !key || !value) return EDS_ERR_NULL;
    if (!sheet->sheet) return EDS_ERR_NOT_READ;
    const auto number = sheet->sheet->info_number(section, key);
    if (!number) return EDS_ERR_ABSENT;
    *value = *number;
    return EDS_OK;
}

EDS_EXPORT const char *EDS_CALL EDS_Comments(const EDS_Sheet *sheet) { return sheet ? sheet->comments.c_str() : nullptr; }

EDS_EXPORT uint32_t EDS_CALL EDS_NodeId(const EDS_Sheet *sheet) {
    return sheet && sheet->sheet && sheet->sheet->node_id() ? *sheet->sheet->node_id() : 0;
}

EDS_EXPORT uint32_t EDS_CALL EDS_DummyUsage(const EDS_Sheet *sheet, uint16_t data_type) {
    return sheet && sheet->sheet && sheet->sheet->dummy_usage(data_type) ? 1 : 0;
}

EDS_EXPORT uint32_t EDS_CALL EDS_EncodeValue(uint16_t data_type, const char *text, uint8_t node_id, uint8_t *buffer,
                                              uint32_t buffer_size, uint32_t *size, char *problem,
                                              uint32_t problem_size) {
    if (!text || !size || (!buffer && buffer_size)) return EDS_ERR_NULL;
    const eds::BasicType *type = eds::basic_type(data_type);
    if (!type) return EDS_ERR_TYPE;
    try {
        std::string why;
        const auto bytes = eds::encode_value(*type, text, node_id, why);
        if (!bytes) {
            copy_text(why, problem, problem_size);
            return EDS_ERR_VALUE;
        }
        return give_bytes(*bytes, buffer, buffer_size, size);
    } catch (const std::bad_alloc &) {
        return EDS_ERR_MEMORY;
    }
}

EDS_EXPORT uint32_t EDS_CALL EDS_FormatValue(uint16_t data_type, const uint8_t *data, uint32_t size, char *text,
                                              uint32_t text_size, uint32_t *needed) {
    if (!needed || (!data && size) || (!text && text_size)) return EDS_ERR_NULL;
    const eds::BasicType *type = eds::basic_type(data_type);
    if (!type) return EDS_ERR_TYPE;
    try {
        const std::string formatted = eds::format_value(*type, std::span<const uint8_t>(data, size));
        *needed = static_cast<uint32_t>(formatted.size() + 1);
        if (formatted.size() + 1 > text_size) return EDS_ERR_BUFFER;
        std::memcpy(text, formatted.c_str(), formatted.size() + 1);
        return EDS_OK;
    } catch (const std::bad_alloc &) {
        return EDS_ERR_MEMORY;
    }
}

EDS_EXPORT uint32_t EDS_CALL EDS_CompareValues(uint16_t data_type, const uint8_t *a, uint32_t a_size, const uint8_t *b,
                                                uint32_t b_size, int32_t *order) {
    if (!order || (!a && a_size) || (!b && b_size)) return EDS_ERR_NULL;
    const eds::BasicType *type = eds::basic_type(data_type);
    if (!type || !type->numeric()) return EDS_ERR_TYPE;
    const auto result = eds::compare_values(*type, std::span<const uint8_t>(a, a_size), std::span<const uint8_t>(b, b_size));
    if (!result) return EDS_ERR_ABSENT;
    *order = *result;
    return EDS_OK;
}

} // extern "C"

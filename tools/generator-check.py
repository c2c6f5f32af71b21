#!/usr/bin/env python3
"""Measures how nimbrel handles real image-generator outputs, judged by tools other than nimbrel.

    tools/generator-check.py NIMBREL_BIN MANIFEST

MANIFEST is a tab-separated table with a header line and at least the columns path, generator,
carries_prompt, carries_ai_mark and carries_stealth; a relative path is taken from the
manifest's folder. For every file the script runs `audit`, `clean --policy ai` and
`clean --policy full` (the copies go to a temporary folder), then reports:

  - how many files that carry a prompt audit flags "Prompt Leak",
  - how many files that carry an AI mark audit flags "AI Provenance",
  - how many ai and full copies still hold generator data, as exiftool (`-a -G1 -j`) sees it
    or as the copy's decoded pixels show a stealth signature,

then lists every miss and every leftover. It measures and never judges: the exit status is 0
whenever it could run at all.

The pixel check reads the "stealth" layout of the A1111, Forge, SwarmUI and NovelAI tools:
pixels visited column by column (x outer, y inner); the alpha scheme takes the least bit of
alpha, one bit per pixel, the RGB scheme the least bits of R, G and B, three bits per pixel;
bits are packed most significant first; the first 15 bytes are the signature, then a 32-bit
big-endian length in bits, then the payload (gzip for the *comp signatures). Pixels are
decoded by ImageMagick's convert (first frame) or, for WebP, dwebp as a fallback."""
import gzip
import json
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ALPHA_SIGNATURES = ("stealth_pnginfo", "stealth_pngcomp")
RGB_SIGNATURES = ("stealth_rgbinfo", "stealth_rgbcomp")

# exiftool groups that describe the file or the tool rather than the file's metadata.
IGNORED_GROUPS = {"SourceFile", "ExifTool", "File", "System", "Composite"}

# Text that only generation parameters, prompts or node graphs carry.
PROMPT_PATTERNS = [
    re.compile(p, re.IGNORECASE)
    for p in (
        r"\bSteps:\s*\d",
        r"\bSampler:\s*\S",
        r"\bCFG scale:",
        r"\bSeed:\s*\d",
        r"Negative prompt:",
        r"\"(prompt|negative_prompt|positive_prompt|uc|seed|steps|sampler|sampler_name|cfg|cfg_scale|scale|noise_schedule)\"\s*:",
        r"\"class_type\"\s*:",
        r"\"last_node_id\"\s*:",
        r"\bsui_image_params\b",
        r"^workflow:\s*\{",
        r"^prompt:\s*\{",
        r"\bJob ID:\s*[0-9a-f-]{8,}",
        r"--(ar|v|stylize|chaos|seed)\s+\S",
        r"\bcfg_scale\b",
        r"\bnum_inference_steps\b",
    )
]

# Tag names under which generators store their parameters.
PROMPT_TAG_NAMES = re.compile(
    r"^(parameters|prompt|workflow|dream|sd-metadata|invokeai_metadata|invokeai_graph|"
    r"generation_data|sd_metadata|fooocus_scheme|negative_prompt|negativeprompt|"
    r"sui_image_params|comfyui_workflow)$",
    re.IGNORECASE,
)

GENERATOR_NAMES = re.compile(
    r"\b(NovelAI|Stable Diffusion|StableDiffusion|SDXL|ComfyUI|Midjourney|DALL[-·Ee ]*\d?|"
    r"Firefly|InvokeAI|Fooocus|SwarmUI|StableSwarmUI|SD\.Next|Draw Things|AUTOMATIC1111|"
    r"Easy Diffusion|Tensor\.?Art|Civitai|ChatGPT|OpenAI|GPT-4o|Gemini|Imagen|SynthID|"
    r"Made with Google AI|Stability AI|Dezgo|Krea|Leonardo\.?Ai|Ideogram|Flux\.\d|"
    r"AI[- ]generated|Generated (by|with) AI)\b",
    re.IGNORECASE,
)

# Fields whose text names the tool that made the file.
TOOL_FIELDS = re.compile(
    r"^(Software|CreatorTool|Source|Title|DocumentName|XPTitle|ProcessingSoftware|Generator|Credit|"
    r"HistorySoftwareAgent|ClaimGenerator\w*|\w*SoftwareAgent\w*)$",
    re.IGNORECASE,
)

AI_SOURCE_TYPES = re.compile(r"(compositeWith)?trainedAlgorithmicMedia|algorithmicMedia", re.IGNORECASE)

PROVENANCE_GROUPS = re.compile(r"^(JUMBF|C2PA|CBOR)", re.IGNORECASE)


def run(cmd, timeout=300):
    """Runs a command and returns (exit status, stdout bytes, stderr text)."""
    try:
        proc = subprocess.run(cmd, capture_output=True, timeout=timeout)
    except (OSError, subprocess.TimeoutExpired) as err:
        return -1, b"", str(err)
    return proc.returncode, proc.stdout, proc.stderr.decode("utf-8", "replace")


def exif_tags(path):
    """All tags exiftool reports, as {"Group:Name": text}, without the file's own description."""
    status, out, _ = run(["exiftool", "-a", "-G1", "-j", "-struct", str(path)])
    try:
        record = json.loads(out.decode("utf-8", "replace"))[0]
    except (ValueError, IndexError):
        return {}
    tags = {}
    for key, value in record.items():
        group = key.split(":", 1)[0] if ":" in key else key
        if group in IGNORED_GROUPS:
            continue
        tags[key] = value if isinstance(value, str) else json.dumps(value, ensure_ascii=False)
    return tags


def tag_name(key):
    return key.split(":", 1)[1] if ":" in key else key


def short(text, limit=90):
    text = " ".join(str(text).split())
    return text if len(text) <= limit else text[: limit - 1] + "…"


def prompt_findings(tags):
    """Tags that hold a prompt, generation parameters or a workflow."""
    found = []
    for key, value in tags.items():
        if PROMPT_TAG_NAMES.match(tag_name(key)) and value.strip():
            found.append(f"{key}={short(value)}")
        elif any(p.search(value) for p in PROMPT_PATTERNS):
            found.append(f"{key}={short(value)}")
    return found


def ai_mark_findings(tags):
    """Tags that mark the file as machine-made: a generator's name in a tool field, an IPTC
    digital source type of algorithmic media, or a C2PA/JUMBF store."""
    found = []
    provenance = [k for k in tags if PROVENANCE_GROUPS.match(k)]
    if provenance:
        found.append(f"C2PA/JUMBF ({len(provenance)} tags, e.g. {provenance[0]})")
    for key, value in tags.items():
        if PROVENANCE_GROUPS.match(key):
            continue
        name = tag_name(key)
        if AI_SOURCE_TYPES.search(value):
            found.append(f"{key}={short(value)}")
        elif TOOL_FIELDS.match(name) and GENERATOR_NAMES.search(value):
            found.append(f"{key}={short(value)}")
        elif re.search(r"\bAI[- ]generated\b", value, re.IGNORECASE):
            found.append(f"{key}={short(value)}")
    return found


def generator_leftovers(tags):
    """Anything in a copy's metadata that still speaks of the generator: prompt-like text, a
    generator's name in any field, an AI source type or a C2PA/JUMBF store."""
    found = prompt_findings(tags)
    seen = {f.split("=", 1)[0] for f in found}
    for item in ai_mark_findings(tags):
        if item.split("=", 1)[0] not in seen:
            found.append(item)
            seen.add(item.split("=", 1)[0])
    for key, value in tags.items():
        if key not in seen and GENERATOR_NAMES.search(value):
            found.append(f"{key}={short(value)}")
    return found


def decode_rgba(path):
    """(width, height, RGBA bytes) of the first frame, or None when no decoder reads it."""
    convert = shutil.which("convert-im6.q16") or "/usr/bin/convert"
    status, out, _ = run(["identify", "-format", "%w %h\n", f"{path}[0]"])
    if status == 0 and out.split():
        width, height = (int(v) for v in out.split()[:2])
        status, pixels, _ = run([convert, f"{path}[0]", "-depth", "8", "rgba:-"])
        if status == 0 and len(pixels) >= width * height * 4:
            return width, height, pixels
    status, pam, _ = run(["dwebp", "-quiet", "-pam", str(path), "-o", "-"])
    if status == 0 and pam.startswith(b"P7"):
        head, _, body = pam.partition(b"ENDHDR\n")
        fields = dict(line.split(b" ", 1) for line in head.splitlines()[1:] if b" " in line)
        width, height = int(fields[b"WIDTH"]), int(fields[b"HEIGHT"])
        if int(fields.get(b"DEPTH", b"4")) == 4 and len(body) >= width * height * 4:
            return width, height, body
    return None


class LsbReader:
    """Reads the stealth bit stream: column by column, most significant bit first."""

    def __init__(self, width, height, pixels, channels):
        self.width, self.height, self.pixels, self.channels = width, height, pixels, channels
        self.capacity = width * height * len(channels)
        self.at = 0

    def bit(self):
        per_pixel = len(self.channels)
        pixel, channel = divmod(self.at, per_pixel)
        x, y = divmod(pixel, self.height)
        self.at += 1
        return self.pixels[(y * self.width + x) * 4 + self.channels[channel]] & 1

    def read(self, count):
        if self.at + count * 8 > self.capacity:
            return None
        out = bytearray()
        for _ in range(count):
            value = 0
            for _ in range(8):
                value = (value << 1) | self.bit()
            out.append(value)
        return bytes(out)


def stealth_payload(path):
    """(signature, payload text or error) when the pixels carry a stealth signature, else None."""
    decoded = decode_rgba(path)
    if decoded is None:
        return None
    width, height, pixels = decoded
    for channels, signatures in (((3,), ALPHA_SIGNATURES), ((0, 1, 2), RGB_SIGNATURES)):
        reader = LsbReader(width, height, pixels, channels)
        magic = reader.read(15)
        if magic is None:
            continue
        signature = magic.decode("latin-1")
        if signature not in signatures:
            continue
        length = reader.read(4)
        bits = int.from_bytes(length, "big") if length else 0
        if bits == 0 or bits % 8 or bits > reader.capacity - reader.at:
            return signature, f"(bad length {bits})"
        payload = reader.read(bits // 8)
        if signature.endswith("comp"):
            try:
                payload = gzip.decompress(payload)
            except (OSError, EOFError) as err:
                return signature, f"(bad gzip: {err})"
        return signature, payload.decode("utf-8", "replace")
    return None


def audit_risks(nimbrel, path):
    """The set of risks audit reports anywhere in its snapshot, or None when audit failed."""
    status, out, err = run([nimbrel, "audit", str(path)])
    if status != 0:
        return None, f"audit exit {status}: {short(err)}"
    try:
        snapshot = json.loads(out)
    except ValueError:
        return None, "audit printed no JSON"
    risks = set()

    def walk(node):
        if isinstance(node, dict):
            for key, value in node.items():
                if key == "risks" and isinstance(value, list):
                    risks.update(str(r) for r in value)
                else:
                    walk(value)
        elif isinstance(node, list):
            for item in node:
                walk(item)

    walk(snapshot)
    return risks, ""


def clean_copy(nimbrel, path, policy, folder):
    """Writes the policy's copy into folder; returns (copy path or None, error text)."""
    out = Path(folder) / f"{policy}{path.suffix or '.img'}"
    status, _, err = run([nimbrel, "clean", "--policy", policy, str(path), str(out)])
    if status != 0 or not out.exists():
        return None, f"clean exit {status}: {short(err)}"
    return out, ""


def copy_leftovers(copy):
    """What generator data a clean copy still holds."""
    found = generator_leftovers(exif_tags(copy))
    stealth = stealth_payload(copy)
    if stealth:
        found.append(f"pixels: {stealth[0]} {short(stealth[1], 60)}")
    return found


def read_manifest(manifest):
    lines = manifest.read_text(encoding="utf-8").splitlines()
    header = lines[0].split("\t")
    rows = []
    for line in lines[1:]:
        if not line.strip() or line.startswith("#"):
            continue
        row = dict(zip(header, line.split("\t")))
        path = Path(row["path"])
        row["file"] = path if path.is_absolute() else manifest.parent / path
        rows.append(row)
    return rows


def main(argv):
    if len(argv) != 3:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 0
    nimbrel, manifest = argv[1], Path(argv[2])
    rows = read_manifest(manifest)

    misses, leftovers, failures = [], [], []
    prompt_total = prompt_hit = mark_total = mark_hit = 0
    copies = {"ai": [0, 0], "full": [0, 0]}  # policy -> [copies with generator data, copies]

    for row in rows:
        path, label = row["file"], row["path"]
        if not path.exists():
            failures.append(f"{label}: missing")
            continue
        risks, error = audit_risks(nimbrel, path)
        if risks is None:
            failures.append(f"{label}: {error}")
            risks = set()
        where = f"[{row.get('generator', '?')}, {row.get('format', '?')}]"
        if row.get("carries_prompt") == "yes":
            prompt_total += 1
            if "Prompt Leak" in risks:
                prompt_hit += 1
            else:
                stealth = row.get("carries_stealth", "no")
                hint = f" (stealth {stealth})" if stealth not in ("", "no") else ""
                misses.append(f"{label} {where}: expected Prompt Leak{hint}; audit said {sorted(risks) or 'nothing'}")
        if row.get("carries_ai_mark") == "yes":
            mark_total += 1
            if "AI Provenance" in risks:
                mark_hit += 1
            else:
                misses.append(f"{label} {where}: expected AI Provenance; audit said {sorted(risks) or 'nothing'}")
        with tempfile.TemporaryDirectory(prefix="generator-check-") as folder:
            for policy in ("ai", "full"):
                copy, error = clean_copy(nimbrel, path, policy, folder)
                if copy is None:
                    failures.append(f"{label}: {policy}: {error}")
                    continue
                copies[policy][1] += 1
                found = copy_leftovers(copy)
                if found:
                    copies[policy][0] += 1
                    leftovers.append(f"{label} {where} [{policy}]: " + "; ".join(found[:4])
                                     + (f"; +{len(found) - 4} more" if len(found) > 4 else ""))

    print(f"files: {len(rows)}")
    print(f"Prompt Leak recall: {prompt_hit} of {prompt_total}")
    print(f"AI Provenance recall: {mark_hit} of {mark_total}")
    for policy in ("ai", "full"):
        print(f"{policy} copies with generator data: {copies[policy][0]} of {copies[policy][1]}")
    print(f"\nmisses ({len(misses)}):")
    for line in misses:
        print(f"  {line}")
    print(f"\nleftovers ({len(leftovers)}):")
    for line in leftovers:
        print(f"  {line}")
    if failures:
        print(f"\nfailures ({len(failures)}):")
        for line in failures:
            print(f"  {line}")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except Exception as err:  # a measuring tool reports and goes on; it never fails a run
        print(f"generator-check: {err}", file=sys.stderr)
        sys.exit(0)

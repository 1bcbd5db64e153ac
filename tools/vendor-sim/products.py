"""Builds the demo products' ZIP archives from package trees generated here.

Every member of an archive starts with the product's package folder name, as the
installer expects. The main glider carries the folders the installer's optional
components and custom media work on.
"""
import json
import os
import time
import zipfile

VOICES = [
    "Great_Britain_Ada", "Germany_Seraphina", "France_Celeste", "Spain_Elvira",
    "Italy_Isabella", "Russia_Ada", "Czechoslovakia_Ada", "Poland_Ada",
    "Netherlands_Lotte", "Slovenia_Ada", "Finland_Ada", "Israel_Ada", "China_Ada",
    "Saudi_Arabia_Ada", "India_Ada", "Japan_Ada",
]

SOUND = "SimObjects/Airplanes/Calyra2/common/sound"
INSTRUMENTS = "html_ui/Pages/VCockpit/Instruments"

SOUND_XML = """<?xml version="1.0" encoding="utf-8"?>
<SoundInfo Version="0.1">
  <WwiseData>true</WwiseData>
  <SimVarSounds>
    <Sound WwiseEvent="VARIO_TONE" WwiseData="true" LocalVar="VARIO_RATE" Units="NUMBER"/>
  </SimVarSounds>
</SoundInfo>
"""

WATCH_SCRIPT = """class ViridIzuvo extends BaseInstrument {
  constructor() {
    super();
    this.genres = ["Ambient", "Classic", "Custom_Media"];
    this.library = {
      trackCounts: {
        Ambient: 2,
        Classic: 1
    },
    };
  }
  get templateID() { return "ViridIzuvo"; }
}
registerInstrument("viridizuvo-element", ViridIzuvo);
"""

HOTKEYS = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Calyra 2 Hotkey Bindings</title></head>
<body><h1>Calyra 2 Hotkey Bindings</h1>
<table><tr><th>Key</th><th>Action</th></tr>
<tr><td>Ctrl+Shift+T</td><td>Release tow rope</td></tr>
<tr><td>Ctrl+Shift+V</td><td>Vario volume</td></tr></table></body></html>
"""


def tiny_pdf(title):
    """A one-page PDF that any reader opens."""
    text = f"BT /F1 24 Tf 72 720 Td ({title}) Tj ET".encode()
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n" % len(text) + text + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, xref)
    return bytes(out)


def tiny_wav(seconds=0.05, rate=44100):
    """A short silent mono 16-bit WAV file."""
    frames = int(seconds * rate)
    data = b"\x00\x00" * frames
    header = b"RIFF" + (36 + len(data)).to_bytes(4, "little") + b"WAVEfmt "
    header += (16).to_bytes(4, "little") + (1).to_bytes(2, "little") + (1).to_bytes(2, "little")
    header += rate.to_bytes(4, "little") + (rate * 2).to_bytes(4, "little")
    header += (2).to_bytes(2, "little") + (16).to_bytes(2, "little")
    return header + b"data" + len(data).to_bytes(4, "little") + data


def glider_files(version):
    files = {
        f"{SOUND}/sound.xml": SOUND_XML.encode(),
        f"{SOUND}/Media/Glider_Theme.wav": tiny_wav(),
        f"{SOUND}/Media/Ambient/Thermal_Song.wav": tiny_wav(),
        "SimObjects/Airplanes/Calyra2/aircraft.cfg": b"[VERSION]\nmajor = 1\nminor = 0\n",
        "SimObjects/Airplanes/RansS6STow/aircraft.cfg": b"[GENERAL]\natc_type = \"RANS\"\n",
        f"{INSTRUMENTS}/VidavOvada/ViridIzuvo.de": WATCH_SCRIPT.encode(),
        f"{INSTRUMENTS}/VidavOvada/waves/Ambient/track_01_wave.json":
            b'{"title":"Thermal Song","bins":[0,12,40,12,0]}',
        f"{INSTRUMENTS}/VidavOvada/waves/readme.txt": b"Waveforms of the packaged tracks.\n",
        f"{INSTRUMENTS}/Documentation/Calyra2_Manual.pdf": tiny_pdf("Calyra 2 Manual"),
        f"{INSTRUMENTS}/Documentation/VU9050_Manual.pdf": tiny_pdf("VU9050 Manual"),
        f"{INSTRUMENTS}/Calyra2_Hotkey/Calyra2_Hotkey_Bindings.html": HOTKEYS.encode(),
    }
    for voice in VOICES:
        files[f"{SOUND}/NAV_Voices/{voice}/landing_check.wav"] = tiny_wav(0.01)
    return add_package_files(files, version, "AIRCRAFT", "Calyra 2 Glider")


def simple_files(version, title, content_type):
    files = {
        "scenery/world/scenery/objects.bgl": os.urandom(2048),
        "readme.txt": f"{title} {version}\n".encode(),
    }
    return add_package_files(files, version, content_type, title)


def add_package_files(files, version, content_type, title):
    files["manifest.json"] = json.dumps({
        "content_type": content_type,
        "creator": "Orvane",
        "package_version": version,
        "title": title,
    }, indent=2).encode()
    now = int((time.time() + 11644473600) * 10_000_000)  # FILETIME
    content = [{"path": path, "size": len(data), "date": now}
               for path, data in sorted(files.items())]
    files["layout.json"] = json.dumps({"content": content}, indent=2).encode()
    return files


def write_archive(path, folder, files):
    temp = path + ".part"
    with zipfile.ZipFile(temp, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as archive:
        for name, data in sorted(files.items()):
            archive.writestr(f"{folder}/{name}", data)
    os.replace(temp, path)


def build_archives(catalog, out_dir):
    """Writes KEY.zip for every product of the catalog; returns {key: path}."""
    os.makedirs(out_dir, exist_ok=True)
    paths = {}
    for key, product in catalog.items():
        version = product["version"]
        if key == "calyra":
            files = glider_files(version)
        elif key == "qvtr":
            files = simple_files(version, "QVTR Airport", "SCENERY")
        else:
            files = simple_files(version, "Nimbra T1", "AIRCRAFT")
        path = os.path.join(out_dir, f"{key}.zip")
        write_archive(path, product["folder"], files)
        paths[key] = path
    return paths


def build_large_glider(path, total_mb, file_kb=256, version="9.9.9"):
    """A glider archive of about `total_mb` MiB unpacked, in files of `file_kb` KiB.

    Half of each file is random and half zeros, so that both the transfer and the
    extraction have real work to do. Written file by file: memory stays small."""
    folder = "voraruravovi-calyra2"
    random_half = os.urandom(file_kb * 1024 // 2)
    part = random_half + bytes(len(random_half))
    temp = path + ".part"
    with zipfile.ZipFile(temp, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as archive:
        for name, data in sorted(glider_files(version).items()):
            archive.writestr(f"{folder}/{name}", data)
        for i in range(total_mb * 1024 // file_kb):
            archive.writestr(f"{folder}/SimObjects/Airplanes/Calyra2/texture/part_{i:05d}.bin", part)
    os.replace(temp, path)
    return path


def edit_archive(source, path, put, remove, rename, stored=False):
    """Writes to `path` a next version of the archive `source`: members of `put` (name ->
    {"text": T} or {"size": N} random bytes) replace the member of that name in place or
    are added at the end, members of `remove` are left out, `rename` gives members new
    names; every other member keeps its bytes and compression."""
    method = zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED

    def data_of(content):
        if "text" in content:
            return content["text"].encode()
        return os.urandom(int(content["size"]))

    temp = path + ".part"
    with zipfile.ZipFile(source) as old, \
            zipfile.ZipFile(temp, "w", method, compresslevel=1) as new:
        names = set()
        for info in old.infolist():
            if info.filename in remove:
                continue
            name = rename.get(info.filename, info.filename)
            names.add(name)
            if name in put:
                new.writestr(name, data_of(put[name]), compress_type=method)
                continue
            copy = zipfile.ZipInfo(name, info.date_time)
            copy.compress_type = info.compress_type
            copy.external_attr = info.external_attr
            new.writestr(copy, old.read(info.filename), compresslevel=1)
        for name, content in put.items():
            if name not in names:
                new.writestr(name, data_of(content), compress_type=method)
    os.replace(temp, path)

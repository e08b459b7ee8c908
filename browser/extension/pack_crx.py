#!/usr/bin/env python3
"""Packs a built Chromium extension folder into a CRX3 file and writes the
update manifest (gupdate XML) that Chromium's ExtensionInstallForcelist
policy points at.

Usage: pack_crx.py DIR KEY.pem EXPECTED_ID OUT.crx OUT_UPDATE.xml CRX_URL

The extension's id is the one the signing key gives (first 32 hex digits of
the SHA-256 of the DER public key, 0-f written as a-p); packing fails when it
is not EXPECTED_ID, so the CRX, the manifest's "key" and the native host
manifests cannot drift apart. Signing goes through the openssl command (RSA
PKCS#1 v1.5 with SHA-256, as CRX3's sha256_with_rsa proof wants). The zip is
reproducible: sorted names and a fixed time stamp.
"""
import hashlib
import io
import json
import os
import struct
import subprocess
import sys
import zipfile
from xml.sax.saxutils import quoteattr

CRX_MAGIC = b"Cr24"
CRX_VERSION = 3
SIGNATURE_CONTEXT = b"CRX3 SignedData\x00"
FIXED_TIME = (1980, 1, 1, 0, 0, 0)


def varint(value: int) -> bytes:
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def length_delimited(field: int, payload: bytes) -> bytes:
    """One protobuf field of wire type 2 (bytes or an embedded message)."""
    return varint(field << 3 | 2) + varint(len(payload)) + payload


def extension_id(public_key_der: bytes) -> str:
    digest = hashlib.sha256(public_key_der).hexdigest()[:32]
    return "".join(chr(ord("a") + int(digit, 16)) for digit in digest)


def zip_folder(folder: str) -> bytes:
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        names = []
        for parent, _, files in os.walk(folder):
            names += [os.path.relpath(os.path.join(parent, name), folder) for name in files]
        for name in sorted(names):
            info = zipfile.ZipInfo(name, FIXED_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            with open(os.path.join(folder, name), "rb") as source:
                archive.writestr(info, source.read())
    return buffer.getvalue()


def openssl(args: list, data: bytes = b"") -> bytes:
    return subprocess.run(["openssl", *args], input=data, capture_output=True, check=True).stdout


def crx3(zip_bytes: bytes, key_file: str, public_key_der: bytes) -> bytes:
    # SignedData { bytes crx_id = 1; }: the first 16 bytes of the key's SHA-256.
    signed_header_data = length_delimited(1, hashlib.sha256(public_key_der).digest()[:16])
    signed = SIGNATURE_CONTEXT + struct.pack("<I", len(signed_header_data)) + signed_header_data + zip_bytes
    signature = openssl(["dgst", "-sha256", "-sign", key_file], signed)
    # AsymmetricKeyProof { bytes public_key = 1; bytes signature = 2; }
    proof = length_delimited(1, public_key_der) + length_delimited(2, signature)
    # CrxFileHeader { repeated AsymmetricKeyProof sha256_with_rsa = 2; bytes signed_header_data = 10000; }
    header = length_delimited(2, proof) + length_delimited(10000, signed_header_data)
    return CRX_MAGIC + struct.pack("<II", CRX_VERSION, len(header)) + header + zip_bytes


def update_manifest(app_id: str, version: str, crx_url: str) -> str:
    return (
        "<?xml version='1.0' encoding='UTF-8'?>\n"
        "<gupdate xmlns='http://www.google.com/update2/response' protocol='2.0'>\n"
        f"  <app appid={quoteattr(app_id)}>\n"
        f"    <updatecheck codebase={quoteattr(crx_url)} version={quoteattr(version)}/>\n"
        "  </app>\n"
        "</gupdate>\n"
    )


def write_file(path: str, data: bytes) -> None:
    temporary = path + ".tmp"
    with open(temporary, "wb") as out:
        out.write(data)
    os.replace(temporary, path)


def main() -> None:
    if len(sys.argv) != 7:
        sys.exit(__doc__)
    folder, key_file, expected_id, crx_out, update_out, crx_url = sys.argv[1:]
    public_key_der = openssl(["pkey", "-in", key_file, "-pubout", "-outform", "DER"])
    app_id = extension_id(public_key_der)
    if app_id != expected_id:
        sys.exit(f"{key_file} gives the extension id {app_id}, not {expected_id}")
    with open(os.path.join(folder, "manifest.json"), encoding="utf-8") as manifest_file:
        version = json.load(manifest_file)["version"]
    write_file(crx_out, crx3(zip_folder(folder), key_file, public_key_der))
    write_file(update_out, update_manifest(app_id, version, crx_url).encode())


if __name__ == "__main__":
    main()

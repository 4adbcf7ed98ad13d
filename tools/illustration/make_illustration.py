#!/usr/bin/python3
"""Draws the confirmation dialog's illustration, GIF resource 1001: one
538 x 160 image of a chip card pulled up out of a reader and put back, with
the request to press OK. Made from shapes and text at build time:

    make_illustration.py OUTPUT.gif
"""
import os
import sys

try:
    from PIL import Image, ImageDraw, ImageFont
except ImportError:
    sys.exit("missing Python's PIL (package python3-pil, group 'build' of tools/setup.sh)")

WIDTH, HEIGHT = 538, 160
PANEL = (76, 86, 111)      # the dialog's instruction panel
READER = (52, 58, 72)
SLOT = (20, 22, 28)
CARD = (236, 240, 246)
CARD_EDGE = (120, 130, 150)
CHIP = (214, 178, 76)
STRIPE = (101, 144, 176)
ARROW = (255, 255, 0)
TEXT = (255, 255, 255)
SUBTEXT = (209, 203, 255)
BUTTON = (111, 111, 111)

MING = "/usr/share/fonts/truetype/arphic/uming.ttc"
SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
SANS_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
# What draws the text, and the package of tools/setup.sh's 'build' group
# that brings it.
FONT_PACKAGES = {
    MING: "fonts-arphic-uming",
    SANS: "fonts-dejavu-core",
    SANS_BOLD: "fonts-dejavu-core",
}


def check_fonts():
    missing = [f"{path} (package {package})" for path, package in FONT_PACKAGES.items()
               if not os.path.isfile(path)]
    if missing:
        sys.exit("missing font " + ", ".join(missing) + ": group 'build' of tools/setup.sh installs it")


def font(path, size):
    return ImageFont.truetype(path, size)


def card(draw, x, y, w=70, h=46):
    """A chip card standing upright, its chip and stripe showing."""
    draw.rounded_rectangle((x, y, x + w, y + h), radius=6, fill=CARD, outline=CARD_EDGE, width=2)
    draw.rectangle((x, y + h - 14, x + w, y + h - 8), fill=STRIPE)
    draw.rounded_rectangle((x + 10, y + 10, x + 26, y + 22), radius=2, fill=CHIP, outline=(150, 120, 40))
    draw.line((x + 18, y + 10, x + 18, y + 22), fill=(150, 120, 40))
    draw.line((x + 10, y + 16, x + 26, y + 16), fill=(150, 120, 40))


def reader(draw, x, y, w=110, h=40):
    """A desktop card reader with its slot on top and a green light."""
    draw.rounded_rectangle((x, y, x + w, y + h), radius=8, fill=READER, outline=(30, 34, 44), width=2)
    draw.rectangle((x + 16, y + 4, x + w - 16, y + 9), fill=SLOT)
    draw.ellipse((x + w - 18, y + h - 14, x + w - 10, y + h - 6), fill=(80, 220, 120))


def arrow(draw, x, y, up):
    """A thick vertical arrow, 40 pixels long."""
    if up:
        draw.rectangle((x - 4, y + 12, x + 4, y + 40), fill=ARROW)
        draw.polygon([(x - 12, y + 14), (x + 12, y + 14), (x, y)], fill=ARROW)
    else:
        draw.rectangle((x - 4, y, x + 4, y + 28), fill=ARROW)
        draw.polygon([(x - 12, y + 26), (x + 12, y + 26), (x, y + 40)], fill=ARROW)


def step(draw, x, number, caption, up):
    """One step: the card above its reader, an arrow, a numbered caption."""
    if up:
        reader(draw, x, 96)
        card(draw, x + 20, 18)       # pulled up: the card clear of the slot
        arrow(draw, x + 100, 34, up=True)
    else:
        card(draw, x + 20, 62)       # put back: the reader hides the card's foot
        reader(draw, x, 96)
        arrow(draw, x + 100, 20, up=False)
    draw.ellipse((x - 6, 4, x + 18, 28), fill=ARROW)
    draw.text((x + 6, 16), str(number), font=font(SANS_BOLD, 15), fill=PANEL, anchor="mm")
    draw.text((x + 55, 146), caption, font=font(MING, 14), fill=TEXT, anchor="mm")


def main(out):
    image = Image.new("RGB", (WIDTH, HEIGHT), PANEL)
    draw = ImageDraw.Draw(image)
    step(draw, 16, 1, "拔出晶片卡 Pull out", up=True)
    step(draw, 160, 2, "重新插入 Put back", up=False)
    # Step 3: the request to press OK, beside a button like the dialog's.
    draw.ellipse((306, 4, 330, 28), fill=ARROW)
    draw.text((318, 16), "3", font=font(SANS_BOLD, 15), fill=PANEL, anchor="mm")
    draw.text((424, 40), "請按「確定」完成交易", font=font(MING, 18), fill=TEXT, anchor="mm")
    draw.text((424, 66), "Then press OK", font=font(SANS, 14), fill=SUBTEXT, anchor="mm")
    draw.rounded_rectangle((364, 86, 484, 122), radius=4, fill=BUTTON, outline=(220, 220, 220), width=2)
    draw.text((424, 104), "確定 OK", font=font(MING, 18), fill=TEXT, anchor="mm")
    draw.text((424, 146), "30 秒內 within 30 seconds", font=font(MING, 13), fill=ARROW, anchor="mm")
    # A palette of the colours drawn, one image, no extensions.
    image.convert("P", palette=Image.ADAPTIVE, colors=128).save(out, format="GIF")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    check_fonts()
    main(sys.argv[1])

# applications page, launcher and installer
